// When a failed remote call is repeated: on a cached connection that failed with the request
// undelivered (COMPLETED_NO) or written into it before any reply came back; never when nothing
// listens, for a call whose reply was being read, an expired call timeout or a peer that answered.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "middleware/connector/StaleConnectionRetry.h"

namespace {

struct RetryCase {
  const char* name;
  std::function<void()> raiseFirst;  // what the first attempt raises
  bool repeated;                     // whether a second attempt follows
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class StaleConnectionRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(StaleConnectionRetry, RepeatsOnlyWhatNeverReachedThePeer) {
  int attempts = 0;
  auto call = [&] {
    ++attempts;
    if (attempts == 1) GetParam().raiseFirst();
    return 7;
  };
  if (GetParam().repeated) {
    EXPECT_EQ(RTC::callRetryingStaleConnection(call), 7);
    EXPECT_EQ(attempts, 2);
  } else {
    EXPECT_THROW(RTC::callRetryingStaleConnection(call), CORBA::SystemException);
    EXPECT_EQ(attempts, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleConnectionRetry,
    ::testing::Values(
        RetryCase{"CommFailureNotSent", [] { throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO); }, true},
        RetryCase{"TransientConnectionClosed",
                  [] { throw CORBA::TRANSIENT(omni::TRANSIENT_ConnectionClosed, CORBA::COMPLETED_NO); },
                  true},
        RetryCase{"NothingListens",
                  [] { throw CORBA::TRANSIENT(omni::TRANSIENT_ConnectFailed, CORBA::COMPLETED_NO); }, false},
        RetryCase{
            "CommFailureNoReply",
            [] { throw CORBA::COMM_FAILURE(omni::COMM_FAILURE_WaitingForReply, CORBA::COMPLETED_MAYBE); },
            true},
        RetryCase{
            "CommFailureMidReply",
            [] { throw CORBA::COMM_FAILURE(omni::COMM_FAILURE_UnMarshalResults, CORBA::COMPLETED_YES); },
            false},
        RetryCase{"CommFailureMaybeRan", [] { throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE); }, false},
        RetryCase{"TransientMaybeRan", [] { throw CORBA::TRANSIENT(0, CORBA::COMPLETED_MAYBE); }, false},
        RetryCase{"CallTimedOut",
                  [] { throw CORBA::TRANSIENT(omni::TRANSIENT_CallTimedout, CORBA::COMPLETED_NO); }, false},
        RetryCase{"Timeout", [] { throw CORBA::TIMEOUT(0, CORBA::COMPLETED_NO); }, false},
        RetryCase{"ObjectGone", [] { throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Later attempts: each stale connection costs one, up to the bound; a peer that is still
// unreachable leaves the first failure (what happened to the caller's call); a peer that answers
// with something else is news and propagates.
TEST(StaleConnectionRetryLater, TheFirstFailureStandsUnlessThePeerAnswered) {
  int attempts = 0;
  auto staleThenFresh = [&] {
    if (++attempts < 4) throw CORBA::COMM_FAILURE(omni::COMM_FAILURE_WaitingForReply, CORBA::COMPLETED_MAYBE);
    return attempts;
  };
  EXPECT_EQ(RTC::callRetryingStaleConnection(staleThenFresh), 4);

  attempts = 0;
  auto alwaysStale = [&] {
    ++attempts;
    throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
  };
  EXPECT_THROW(RTC::callRetryingStaleConnection(alwaysStale), CORBA::COMM_FAILURE);
  EXPECT_EQ(attempts, RTC::kMaxStaleConnectionAttempts);

  attempts = 0;
  auto goneMidCall = [&] {
    if (++attempts == 1)
      throw CORBA::COMM_FAILURE(omni::COMM_FAILURE_WaitingForReply, CORBA::COMPLETED_MAYBE);
    throw CORBA::TRANSIENT(omni::TRANSIENT_ConnectFailed, CORBA::COMPLETED_NO);
  };
  try {
    RTC::callRetryingStaleConnection(goneMidCall);
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::COMM_FAILURE& e) {
    EXPECT_EQ(e.minor(), omni::COMM_FAILURE_WaitingForReply);
  }
  EXPECT_EQ(attempts, 2);

  attempts = 0;
  auto objectGone = [&] {
    if (++attempts == 1) throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
    throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO);
  };
  EXPECT_THROW(RTC::callRetryingStaleConnection(objectGone), CORBA::OBJECT_NOT_EXIST);
  EXPECT_EQ(attempts, 2);
}

}  // namespace
