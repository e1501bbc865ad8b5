/*
 * Holds the byte-level pieces of the MCAP format: the magic, the record opcodes, functions that
 * append little endian fields to a buffer, and a cursor that takes such fields apart again. Both
 * directions build numbers by shifting, so they do not depend on the host's byte order. The cursor
 * borrows its buffer, which must outlive it.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vantrel::tools {
namespace mcap {

// The file's framing: magic at both ends, records of opcode + u64 length + body, little endian.
inline const std::uint8_t kMagic[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};

enum Opcode : std::uint8_t {
  kHeader = 0x01,
  kFooter = 0x02,
  kSchema = 0x03,
  kChannel = 0x04,
  kMessage = 0x05,
  kChunk = 0x06,
  kMessageIndex = 0x07,
  kChunkIndex = 0x08,
  kAttachment = 0x09,
  kAttachmentIndex = 0x0A,
  kStatistics = 0x0B,
  kMetadata = 0x0C,
  kMetadataIndex = 0x0D,
  kSummaryOffset = 0x0E,
  kDataEnd = 0x0F,
};

inline void putU8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
// Emits the lowest byte first: the 16-bit value 0x0102 becomes 02 01. The width of T decides how
// many bytes are written.
template <class T>
void putLe(std::vector<std::uint8_t>& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) { putLe(out, v); }
inline void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) { putLe(out, v); }
inline void putU64(std::vector<std::uint8_t>& out, std::uint64_t v) { putLe(out, v); }
inline void putBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}
// The prefix is the byte count without a terminating NUL, unlike the CDR strings of the payloads.
inline void putString(std::vector<std::uint8_t>& out, const std::string& s) {
  putU32(out, static_cast<std::uint32_t>(s.size()));
  putBytes(out, s.data(), s.size());
}

// Reads a record body field by field; any read past the end sets `ok` false and yields zeros, so a
// caller checks once at the end.
class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return size_ - at_; }
  std::size_t position() const { return at_; }
  const std::uint8_t* here() const { return data_ + at_; }

  template <class T>
  T le() {
    if (!need(sizeof(T))) return 0;
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      v = static_cast<T>(v | (static_cast<T>(data_[at_ + i]) << (8 * i)));
    at_ += sizeof(T);
    return v;
  }
  std::string string() {
    const std::uint32_t n = le<std::uint32_t>();
    // After a failed length read n is 0, yet need still refuses because the failure sticks, so the
    // result is an empty string.
    if (!need(n)) return {};
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }
  bool skip(std::size_t n) {
    if (!need(n)) return false;
    at_ += n;
    return true;
  }

 private:
  bool need(std::size_t n) {
    // at_ stays at or below size_, so the subtraction cannot wrap. Once a read has failed, later
    // ones fail too, even if they would fit.
    if (!ok_ || size_ - at_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace mcap
}  // namespace vantrel::tools
