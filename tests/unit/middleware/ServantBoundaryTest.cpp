/*
 * Checks what a caller sees when the body of a servant operation throws. operation() hands
 * whatever escapes the body to servantFailure(), and outcome() sorts the result or exception into
 * a Seen value. The table test runs each throwing body for two result types and compares the
 * captured stderr with the row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "RTObject.hh"
#include "middleware/orb/ServantBoundary.h"

namespace {

// Stands for a servant operation: the body throws what the row says, the handler is the boundary.
template <class Result>
Result operation(const std::function<void()>& body) try {
  body();
  return Result();
} catch (...) {
  // No exception is passed along, so this call has to stay inside the handler, where the current
  // exception can still be rethrown and examined.
  return RTC::servantFailure<Result>("Test::operation");
}

enum class Seen { ReturnCode, Unknown, NoMemory, BadParam, InvalidConfiguration };

template <class Result>
Seen outcome(const std::function<void()>& body, RTC::ReturnCode_t* code = nullptr) {
  try {
    const Result result = operation<Result>(body);
    // The cast is compiled for CORBA::ULong too, although that caller passes no code.
    if (code != nullptr) *code = static_cast<RTC::ReturnCode_t>(result);
    return Seen::ReturnCode;
  } catch (const RTC::InvalidConfiguration&) {
    return Seen::InvalidConfiguration;
  } catch (const CORBA::NO_MEMORY&) {
    return Seen::NoMemory;
  } catch (const CORBA::BAD_PARAM&) {
    return Seen::BadParam;
  } catch (const CORBA::UNKNOWN&) {
    return Seen::Unknown;
  }
}

struct Row {
  const char* what;
  std::function<void()> body;
  Seen withReturnCode;  // for an operation that returns a ReturnCode_t
  Seen otherwise;       // for any other operation
  bool logged;          // one line names the operation
};

// For example, the runtime_error row comes back as RTC_ERROR from a ReturnCode_t operation, but as
// CORBA::UNKNOWN from one returning a ULong, where no value could signal failure.
TEST(ServantBoundary, PassesCorbaExceptionsAndTurnsEveryOtherFailureIntoWhatTheCallerCanRead) {
  const Row rows[] = {
      {"a system exception raised on purpose", [] { throw CORBA::BAD_PARAM(); }, Seen::BadParam,
       Seen::BadParam, false},
      {"a user exception of the interface", [] { throw RTC::InvalidConfiguration("k", "v", "why"); },
       Seen::InvalidConfiguration, Seen::InvalidConfiguration, false},
      {"memory exhausted", [] { throw std::bad_alloc(); }, Seen::NoMemory, Seen::NoMemory, false},
      {"a standard exception of our code", [] { throw std::runtime_error("broken invariant"); },
       Seen::ReturnCode, Seen::Unknown, true},
      {"an exception of no known type", [] { throw 42; }, Seen::ReturnCode, Seen::Unknown, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // One capture spans both calls below, so logged is checked for the pair, not for each call.
    testing::internal::CaptureStderr();
    RTC::ReturnCode_t code = RTC::RTC_OK;
    EXPECT_EQ(outcome<RTC::ReturnCode_t>(row.body, &code), row.withReturnCode);
    if (row.withReturnCode == Seen::ReturnCode) {
      EXPECT_EQ(code, RTC::RTC_ERROR);
    }
    EXPECT_EQ(outcome<CORBA::ULong>(row.body), row.otherwise);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Test::operation") != std::string::npos, row.logged) << log;
  }
}

TEST(ServantBoundary, LeavesASuccessfulOperationAlone) {
  testing::internal::CaptureStderr();
  // Starts as an error, so RTC_OK below proves that outcome() stored the result.
  RTC::ReturnCode_t code = RTC::RTC_ERROR;
  EXPECT_EQ(outcome<RTC::ReturnCode_t>([] {}, &code), Seen::ReturnCode);
  EXPECT_EQ(code, RTC::RTC_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
