#include "idl/MyDataType.h"

#include <memory>

// Everything below the type codes is built during static initialisation, in definition order:
// the member tables refer to tcTime, and each table is complete before its type code is built.

namespace {

// Owns, for the ORB, every type code built in this file; destroyed at process exit.
CORBA::TypeCode::_Tracker tcTracker(__FILE__);

// Our own type code for RTC::Time, the type of `tm`: the library's _tc_Time is another file's
// static and may not exist yet while ours are built.
CORBA::PR_structMember timeMembers[] = {
    {"sec", CORBA::TypeCode::PR_ulong_tc()},
    {"nsec", CORBA::TypeCode::PR_ulong_tc()},
};
CORBA::TypeCode_ptr tcTime =
    CORBA::TypeCode::PR_struct_tc("IDL:RTC/Time:1.0", "Time", timeMembers, 2, &tcTracker);

CORBA::PR_structMember timedVelocityMembers[] = {
    {"tm", tcTime},
    {"v", CORBA::TypeCode::PR_double_tc()},
    {"w", CORBA::TypeCode::PR_double_tc()},
};
CORBA::TypeCode_ptr tcTimedVelocity = CORBA::TypeCode::PR_struct_tc(
    "IDL:RTC/TimedVelocity:1.0", "TimedVelocity", timedVelocityMembers, 3, &tcTracker);

}  // namespace

const CORBA::TypeCode_ptr RTC::_tc_TimedVelocity = tcTimedVelocity;

namespace {

CORBA::PR_structMember timedOdometryMembers[] = {
    {"tm", tcTime},
    {"x", CORBA::TypeCode::PR_double_tc()},
    {"y", CORBA::TypeCode::PR_double_tc()},
    {"theta", CORBA::TypeCode::PR_double_tc()},
};
CORBA::TypeCode_ptr tcTimedOdometry = CORBA::TypeCode::PR_struct_tc(
    "IDL:RTC/TimedOdometry:1.0", "TimedOdometry", timedOdometryMembers, 4, &tcTracker);

}  // namespace

const CORBA::TypeCode_ptr RTC::_tc_TimedOdometry = tcTimedOdometry;

// ---- CDR operators -----------------------------------------------------------------------------

void RTC::TimedOdometry::operator>>=(cdrStream& stream) const {
  tm >>= stream;
  x >>= stream;
  y >>= stream;
  theta >>= stream;
}

void RTC::TimedOdometry::operator<<=(cdrStream& stream) {
  tm <<= stream;
  x <<= stream;
  y <<= stream;
  theta <<= stream;
}

void RTC::TimedVelocity::operator>>=(cdrStream& stream) const {
  tm >>= stream;
  v >>= stream;
  w >>= stream;
}

void RTC::TimedVelocity::operator<<=(cdrStream& stream) {
  tm <<= stream;
  v <<= stream;
  w <<= stream;
}

// ---- Functions the ORB calls to encode, decode and free a record held by an `any` --------------

namespace {

void marshalTimedOdometry(cdrStream& stream, void* value) {
  *static_cast<RTC::TimedOdometry*>(value) >>= stream;
}

// A stream that runs short throws out of here to the extracting caller; the half-decoded record
// is freed on the way, since the ORB never saw it.
void unmarshalTimedOdometry(cdrStream& stream, void*& result) {
  std::unique_ptr<RTC::TimedOdometry> record(new RTC::TimedOdometry);
  *record <<= stream;
  result = record.release();
}

void deleteTimedOdometry(void* value) { delete static_cast<RTC::TimedOdometry*>(value); }

void marshalTimedVelocity(cdrStream& stream, void* value) {
  *static_cast<RTC::TimedVelocity*>(value) >>= stream;
}

void unmarshalTimedVelocity(cdrStream& stream, void*& result) {
  std::unique_ptr<RTC::TimedVelocity> record(new RTC::TimedVelocity);
  *record <<= stream;
  result = record.release();
}

void deleteTimedVelocity(void* value) { delete static_cast<RTC::TimedVelocity*>(value); }

}  // namespace

// ---- `any` operators ---------------------------------------------------------------------------

void operator<<=(CORBA::Any& any, const RTC::TimedOdometry& record) {
  any.PR_insert(tcTimedOdometry, marshalTimedOdometry, deleteTimedOdometry, new RTC::TimedOdometry(record));
}

void operator<<=(CORBA::Any& any, RTC::TimedOdometry* record) {
  any.PR_insert(tcTimedOdometry, marshalTimedOdometry, deleteTimedOdometry, record);
}

CORBA::Boolean operator>>=(const CORBA::Any& any, const RTC::TimedOdometry*& record) {
  void* value = nullptr;
  if (!any.PR_extract(tcTimedOdometry, unmarshalTimedOdometry, marshalTimedOdometry, deleteTimedOdometry,
                      value)) {
    return false;
  }
  record = static_cast<const RTC::TimedOdometry*>(value);
  return true;
}

CORBA::Boolean operator>>=(const CORBA::Any& any, RTC::TimedOdometry*& record) {
  const RTC::TimedOdometry* lent = nullptr;
  if (!(any >>= lent)) {
    return false;
  }
  // The mapping hands out a non-const pointer to the `any`'s own record; it stays the `any`'s.
  record = const_cast<RTC::TimedOdometry*>(lent);
  return true;
}

void operator<<=(CORBA::Any& any, const RTC::TimedVelocity& record) {
  any.PR_insert(tcTimedVelocity, marshalTimedVelocity, deleteTimedVelocity, new RTC::TimedVelocity(record));
}

void operator<<=(CORBA::Any& any, RTC::TimedVelocity* record) {
  any.PR_insert(tcTimedVelocity, marshalTimedVelocity, deleteTimedVelocity, record);
}

CORBA::Boolean operator>>=(const CORBA::Any& any, const RTC::TimedVelocity*& record) {
  void* value = nullptr;
  if (!any.PR_extract(tcTimedVelocity, unmarshalTimedVelocity, marshalTimedVelocity, deleteTimedVelocity,
                      value)) {
    return false;
  }
  record = static_cast<const RTC::TimedVelocity*>(value);
  return true;
}

CORBA::Boolean operator>>=(const CORBA::Any& any, RTC::TimedVelocity*& record) {
  const RTC::TimedVelocity* lent = nullptr;
  if (!(any >>= lent)) {
    return false;
  }
  record = const_cast<RTC::TimedVelocity*>(lent);
  return true;
}
