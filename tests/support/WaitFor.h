#pragma once

// The one way a test waits for something that another thread or process brings about: ask a
// condition until it holds or a bound has passed. The bound is what keeps a hung peer from hanging
// the suite; it says nothing about speed, so bounds are generous (a busy two-core machine running
// sanitized builds is the norm, not the exception). Where the thing waited for signals an event
// itself (RecordingSink::waitFor, Process::wait), use that instead.

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace vantrel_test {

// Between two asks. Short against every bound, long enough that polling a remote counter or a file
// does not load the machine that is meant to make the condition true.
inline constexpr std::chrono::milliseconds kPollInterval{5};

// Asks `condition` until it returns true or `timeout` has passed; true when it held. The last ask
// comes after the deadline, so a test thread descheduled past it still sees a condition that came
// true meanwhile instead of failing on the clock alone. The pause between asks is a polling
// interval, never a synchronisation: the answer is always the condition's.
template <class Condition>
bool waitFor(Condition&& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds interval = kPollInterval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (condition()) return true;
    if (late) return false;
    std::this_thread::sleep_for(interval);
  }
}

// waitFor as a gtest assertion: on timeout the message names what was waited for and for how long,
// e.g. ASSERT_TRUE(eventually("the sink sees a sample", 10s, [&] { return sink.calls() > 0; })).
template <class Condition>
::testing::AssertionResult eventually(const std::string& what, std::chrono::milliseconds timeout,
                                      Condition&& condition,
                                      std::chrono::milliseconds interval = kPollInterval) {
  if (waitFor(std::forward<Condition>(condition), timeout, interval)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited " << timeout.count() << " ms in vain for " << what;
}

}  // namespace vantrel_test
