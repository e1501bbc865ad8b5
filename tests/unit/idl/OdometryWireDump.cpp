// Prints, as hex, the octets that an `any` holding each odometry record puts on the wire (type code,
// then value), from an 8-aligned start and from 4 past one. Built twice: against the hand-written
// records (idl/MyDataType.h) and against what omniidl makes of idl/MyDataType.idl; the two outputs
// must be equal octet for octet, or one ORB's peer would refuse or misread the other's samples.
#include <cstdio>
#include <initializer_list>

#ifdef WIRE_FROM_IDL
#include "idl/MyDataType.hh"
#else
#include "idl/MyDataType.h"
#endif

namespace {

// The type code as its parts, recursively: kind, repository ID, name, then each member's name and
// type. A peer's ORB checks exactly these when it decodes an `any`. (The octets of a type code
// cannot be compared directly: its encapsulations leave alignment gaps unwritten.)
void printTypeCode(CORBA::TypeCode_ptr tc) {
  std::printf("{kind %d", static_cast<int>(tc->kind()));
  if (tc->kind() == CORBA::tk_struct) {
    std::printf(" id %s name %s members %u", tc->id(), tc->name(), static_cast<unsigned>(tc->member_count()));
    for (CORBA::ULong i = 0; i < tc->member_count(); ++i) {
      std::printf(" %s:", tc->member_name(i));
      CORBA::TypeCode_var member = tc->member_type(i);
      printTypeCode(member.in());
    }
  }
  std::printf("}");
}

template <typename Record>
void dump(const char* label, const Record& record, bool startFourPastAligned) {
  CORBA::Any any;
  any <<= record;
  CORBA::TypeCode_var tc = any.type();
  std::printf("%s type ", label);
  printTypeCode(tc.in());
  std::printf("\n");

  // The stream skips alignment gaps without writing them; zero its buffer first so that the gaps
  // print the same in both builds.
  cdrMemoryStream stream;
  static const CORBA::Octet zeros[256] = {};
  stream.put_octet_array(zeros, sizeof zeros);
  stream.rewindPtrs();
  if (startFourPastAligned) {
    CORBA::ULong filler = 0xA5A5A5A5u;
    filler >>= stream;
  }
  any.NP_marshalDataOnly(stream);
  std::printf("%s value %s:", label, startFourPastAligned ? "at4" : "at0");
  const auto* octets = static_cast<const unsigned char*>(stream.bufPtr());
  for (CORBA::ULong i = 0; i < stream.bufSize(); ++i) std::printf("%s%02x", i % 8 == 0 ? " " : "", octets[i]);
  std::printf("\n");
}

}  // namespace

int main() {
  RTC::TimedOdometry odometry;
  odometry.tm.sec = 1700000000u;
  odometry.tm.nsec = 123456789u;
  odometry.x = 1.5;
  odometry.y = -2.25;
  odometry.theta = 3.141592653589793;
  RTC::TimedVelocity velocity;
  velocity.tm.sec = 42u;
  velocity.tm.nsec = 7u;
  velocity.v = 0.25;
  velocity.w = -1e-3;
  for (bool fourPast : {false, true}) {
    dump("TimedOdometry", odometry, fourPast);
    dump("TimedVelocity", velocity, fourPast);
  }
  return 0;
}
