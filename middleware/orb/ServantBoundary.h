#pragma once

#include <type_traits>

#include "BasicTypes.hh"

namespace RTC {

// The one place where a failure inside an operation of one of our servants becomes what its remote
// caller sees. Every servant operation is a function-try-block whose handler is
//
//   } catch (...) { return servantFailure<ResultType>("operation"); }
//
// CORBA exceptions (the IDL's own, and system exceptions raised on purpose) reach the caller
// unchanged; std::bad_alloc becomes CORBA::NO_MEMORY. Any other failure of our own code is logged
// in one line that names the operation and becomes RTC_ERROR for an operation that returns a
// ReturnCode_t, else CORBA::UNKNOWN, as the ORB would have made it, but no longer silently. The
// handler of a function-try-block runs after the body's locals are gone: no lock of the body is
// held while the failure is logged.

// Call only inside a catch handler: rethrows what the caller is to see as it is, and logs the rest.
void reportServantFailure(const char* operation);

template <class Result>
Result servantFailure(const char* operation) {
  reportServantFailure(operation);
  if constexpr (std::is_same_v<Result, RTC::ReturnCode_t>) {
    return RTC::RTC_ERROR;
  } else {
    throw CORBA::UNKNOWN();
  }
}

}  // namespace RTC
