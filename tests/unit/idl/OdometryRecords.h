#pragma once

// Per-record facts the tests are written against, so that every case runs over both records.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "idl/MyDataType.h"

namespace RTC {

// Bit-exact, so that a byte-order or alignment slip cannot hide behind a near-equal double.
inline bool sameBits(CORBA::Double a, CORBA::Double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool operator==(const Time& a, const Time& b) { return a.sec == b.sec && a.nsec == b.nsec; }

inline bool operator==(const TimedOdometry& a, const TimedOdometry& b) {
  return a.tm == b.tm && sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.theta, b.theta);
}

inline bool operator==(const TimedVelocity& a, const TimedVelocity& b) {
  return a.tm == b.tm && sameBits(a.v, b.v) && sameBits(a.w, b.w);
}

inline void PrintTo(const TimedOdometry& r, std::ostream* os) {
  *os << "{" << r.tm.sec << "." << r.tm.nsec << " x=" << r.x << " y=" << r.y << " theta=" << r.theta << "}";
}

inline void PrintTo(const TimedVelocity& r, std::ostream* os) {
  *os << "{" << r.tm.sec << "." << r.tm.nsec << " v=" << r.v << " w=" << r.w << "}";
}

}  // namespace RTC

namespace vantrel_test {

struct OdometryRecord;
struct VelocityRecord;

// The wire sizes are written out rather than derived: they are what a peer depends on.
struct OdometryRecord {
  using Record = RTC::TimedOdometry;
  using Other = VelocityRecord;
  static constexpr const char* kName = "TimedOdometry";
  static constexpr const char* kRepositoryId = "IDL:RTC/TimedOdometry:1.0";
  static constexpr std::size_t kAlignedSize = 32;
  static constexpr std::size_t kOffsetSize = 36;
  static CORBA::TypeCode_ptr typeCode() { return RTC::_tc_TimedOdometry; }
  static std::vector<std::string> doubleNames() { return {"x", "y", "theta"}; }
  static std::vector<CORBA::Double> doubles(const Record& r) { return {r.x, r.y, r.theta}; }

  // Every octet of every member differs, so any swap, shift or mix-up shows in the bytes.
  static Record sample(std::uint32_t seed = 0) {
    Record r;
    r.tm.sec = 0x01020304u + seed;
    r.tm.nsec = 0x0a0b0c0du;
    r.x = 1.0000000000000002 + seed;
    r.y = -2.5e-310;
    r.theta = 3.141592653589793;
    return r;
  }
  static void change(Record& r) {
    r.tm.sec += 1;
    r.theta = -r.theta;
  }
};

struct VelocityRecord {
  using Record = RTC::TimedVelocity;
  using Other = OdometryRecord;
  static constexpr const char* kName = "TimedVelocity";
  static constexpr const char* kRepositoryId = "IDL:RTC/TimedVelocity:1.0";
  static constexpr std::size_t kAlignedSize = 24;
  static constexpr std::size_t kOffsetSize = 28;
  static CORBA::TypeCode_ptr typeCode() { return RTC::_tc_TimedVelocity; }
  static std::vector<std::string> doubleNames() { return {"v", "w"}; }
  static std::vector<CORBA::Double> doubles(const Record& r) { return {r.v, r.w}; }

  static Record sample(std::uint32_t seed = 0) {
    Record r;
    r.tm.sec = 0x11121314u + seed;
    r.tm.nsec = 0x1a1b1c1du;
    r.v = -0.3333333333333333 - seed;
    r.w = 6.02214076e23;
    return r;
  }
  static void change(Record& r) {
    r.tm.nsec += 1;
    r.w = -r.w;
  }
};

using BothRecords = ::testing::Types<OdometryRecord, VelocityRecord>;

class RecordNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return T::kName;
  }
};

}  // namespace vantrel_test
