#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel::tools {

// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF);
// "123456789" gives 0xCBF43926. Feed it in pieces: the running value is what update() returns.
class Crc32 {
 public:
  void update(const void* data, std::size_t size);
  std::uint32_t value() const { return ~state_; }
  static std::uint32_t of(const void* data, std::size_t size);

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

}  // namespace vantrel::tools
