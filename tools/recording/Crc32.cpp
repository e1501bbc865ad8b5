/*
 * Computes a CRC-32 one octet at a time from a 256-entry table built on first use.
 */
#include "tools/recording/Crc32.h"

#include <array>

namespace vantrel::tools {
namespace {

std::array<std::uint32_t, 256> makeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Shifts out one bit per round: 128 becomes 1 after seven rounds, and the eighth makes it
    // 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

const std::array<std::uint32_t, 256>& table() {
  static const std::array<std::uint32_t, 256> t = makeTable();
  return t;
}

}  // namespace

void Crc32::update(const void* data, std::size_t size) {
  const auto& t = table();
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t c = state_;
  // The state carries over between calls, so pieces fed in order give the same result as one
  // block.
  for (std::size_t i = 0; i < size; ++i) c = t[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
  state_ = c;
}

std::uint32_t Crc32::of(const void* data, std::size_t size) {
  Crc32 crc;
  crc.update(data, size);
  return crc.value();
}

}  // namespace vantrel::tools
