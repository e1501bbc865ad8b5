/*
 * Moves odometry samples between RTC::TimedOdometry and two byte forms: a CORBA encapsulation,
 * which is only read here, and a 36-byte CDR payload, which is both written and read. The
 * payload's field offsets are spelled out in encodePayload() and again in decodePayload(), and
 * follow the field order of the IDL text, so the three must change together.
 */
#include "tools/recording/OdometryCdr.h"

#include <cstring>

namespace vantrel::tools {

const char* const kTimedOdometrySchemaName = "RTC::TimedOdometry";
const char* const kTimedOdometryRepositoryId = "IDL:RTC/TimedOdometry:1.0";
const char* const kTimedOdometrySchemaIdl =
    "module RTC {\n"
    "  struct Time {\n"
    "    unsigned long sec;\n"
    "    unsigned long nsec;\n"
    "  };\n"
    "  struct TimedOdometry {\n"
    "    Time tm;\n"
    "    double x;\n"
    "    double y;\n"
    "    double theta;\n"
    "  };\n"
    "};\n";

namespace {

constexpr std::size_t kHeader = 4;
// Two 4-byte integers and three doubles, 8 + 24; the integers end at 8, so the doubles need no
// padding.
constexpr std::size_t kPayload = 32;

template <class T>
void putLe(std::uint8_t* at, T value) {
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    at[i] = bytes[i];  // the host is little endian (checked below)
  }
}

template <class T>
T get(const std::uint8_t* at, bool bigEndian) {
  std::uint8_t bytes[sizeof(T)];
  // Reversing makes big-endian input native: 00 00 00 01 becomes 01 00 00 00, which this host
  // reads as 1.
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = bigEndian ? at[sizeof(T) - 1 - i] : at[i];
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the payload writer assumes a little-endian host");

}  // namespace

bool decodeEncapsulation(const std::uint8_t* data, std::size_t size, RTC::TimedOdometry& out) {
  if (data == nullptr || size < 1) return false;
  try {
    cdrEncapsulationStream stream(data, static_cast<CORBA::ULong>(size), true);
    // Decoded into a local first, so out keeps its old value when the stream runs short and
    // throws.
    RTC::TimedOdometry sample{};
    sample <<= stream;
    out = sample;
    return true;
  } catch (const CORBA::Exception&) {
    return false;
  }
}

std::vector<std::uint8_t> encodePayload(const RTC::TimedOdometry& sample) {
  std::vector<std::uint8_t> bytes(kHeader + kPayload, 0);
  // Marks little-endian CDR; decodePayload() picks the byte order from this byte.
  bytes[1] = 0x01;
  std::uint8_t* p = bytes.data() + kHeader;
  putLe<std::uint32_t>(p + 0, sample.tm.sec);
  putLe<std::uint32_t>(p + 4, sample.tm.nsec);
  putLe<double>(p + 8, sample.x);
  putLe<double>(p + 16, sample.y);
  putLe<double>(p + 24, sample.theta);
  return bytes;
}

bool decodePayload(const std::uint8_t* data, std::size_t size, RTC::TimedOdometry& out, std::string& reason) {
  // Longer input passes, and the bytes after the first 36 are ignored. Both checks come before the
  // first assignment, so a refused message leaves out untouched.
  if (data == nullptr || size < kHeader + kPayload) {
    reason = "a message of " + std::to_string(size) + " bytes is too short for RTC::TimedOdometry (36)";
    return false;
  }
  if (data[0] != 0x00 || (data[1] != 0x00 && data[1] != 0x01)) {
    reason = "a message is not plain CDR (representation " + std::to_string(data[0]) + "," +
             std::to_string(data[1]) + ")";
    return false;
  }
  const bool bigEndian = data[1] == 0x00;
  const std::uint8_t* p = data + kHeader;
  out.tm.sec = get<std::uint32_t>(p + 0, bigEndian);
  out.tm.nsec = get<std::uint32_t>(p + 4, bigEndian);
  out.x = get<double>(p + 8, bigEndian);
  out.y = get<double>(p + 16, bigEndian);
  out.theta = get<double>(p + 24, bigEndian);
  return true;
}

}  // namespace vantrel::tools
