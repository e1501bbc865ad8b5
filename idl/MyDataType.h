#pragma once

// The odometry records that the hub moves, with their CDR encoding, their type codes and their
// CORBA `any` operators. The records are plain value types: no constructor, uninitialised members
// when default-constructed, member-wise copy.
//
// CDR form (members in declaration order, aligned from the start of the stream, in the stream's
// byte order): tm.sec, tm.nsec as unsigned longs, then each double aligned to 8. A record therefore
// takes 8 + 8 * doubles octets at an 8-aligned position and 4 more (a gap before the first double)
// at a position 4 past one.
//
// Every function here may be called from any thread once static initialisation is over, as long as
// each `any` is used by one thread at a time.

#include "BasicTypes.hh"

namespace RTC {

// A planar pose with its time stamp. Repository ID "IDL:RTC/TimedOdometry:1.0".
struct TimedOdometry {
  Time tm;
  CORBA::Double x;
  CORBA::Double y;
  CORBA::Double theta;

  // Writes tm, x, y, theta. Grows the stream as needed.
  void operator>>=(cdrStream& stream) const;
  // Reads tm, x, y, theta. A stream that runs short throws the ORB's CORBA::MARSHAL.
  void operator<<=(cdrStream& stream);
};

// A planar velocity with its time stamp. Repository ID "IDL:RTC/TimedVelocity:1.0".
struct TimedVelocity {
  Time tm;
  CORBA::Double v;
  CORBA::Double w;

  void operator>>=(cdrStream& stream) const;
  void operator<<=(cdrStream& stream);
};

// Set during static initialisation; not to be read from another translation unit's static
// initialisers. The ORB owns the type codes: never release them.
extern const CORBA::TypeCode_ptr _tc_TimedVelocity;
extern const CORBA::TypeCode_ptr _tc_TimedOdometry;

}  // namespace RTC

// The `any` operators live in the global namespace, where the ORB's IDL compiler puts those of
// every other generated type, so that code inside namespace RTC still finds those. A template
// that applies them to a dependent type must therefore see this header before its definition.
//
// Ownership: insertion by reference copies the record into the `any`; insertion by pointer hands
// the `any` a record made by plain `new`, which the caller must neither use nor delete afterwards.
// Extraction lends the record: it stays the `any`'s and is valid until the `any` dies or is given
// another value. A failed extraction (another type, or an empty `any`) returns false and leaves the
// pointer as it was.

void operator<<=(CORBA::Any& any, const RTC::TimedOdometry& record);
void operator<<=(CORBA::Any& any, RTC::TimedOdometry* record);
CORBA::Boolean operator>>=(const CORBA::Any& any, const RTC::TimedOdometry*& record);
CORBA::Boolean operator>>=(const CORBA::Any& any, RTC::TimedOdometry*& record);

void operator<<=(CORBA::Any& any, const RTC::TimedVelocity& record);
void operator<<=(CORBA::Any& any, RTC::TimedVelocity* record);
CORBA::Boolean operator>>=(const CORBA::Any& any, const RTC::TimedVelocity*& record);
CORBA::Boolean operator>>=(const CORBA::Any& any, RTC::TimedVelocity*& record);
