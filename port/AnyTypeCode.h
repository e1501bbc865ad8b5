#pragma once

// The sample type's `any` operators are global and applied to a dependent type below, so they must
// be declared before the template: include the data type header first.
#include "idl/MyDataType.h"

#include <omniORB4/CORBA.h>

namespace RTC {

// The type code of T as its `any` insertion sets it; the caller owns the count returned. Only the
// type code matters, not the value: a zero sample serves.
template <class T>
CORBA::TypeCode_ptr typeCodeOf() {
  CORBA::Any probe;
  probe <<= T{};
  return probe.type();
}

}  // namespace RTC
