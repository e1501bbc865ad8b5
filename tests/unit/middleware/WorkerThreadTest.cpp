#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "middleware/base/WorkerThread.h"
#include "support/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using RTC::WorkerThread;
using Wait = RTC::WorkerThread::Wait;

// Long enough that only a broken worker misses it, even on a loaded sanitizer build.
constexpr auto kDeadline = 10s;

const char* name(Wait wait) {
  switch (wait) {
    case Wait::Due:
      return "Due";
    case Wait::Woken:
      return "Woken";
    case Wait::Stopped:
      return "Stopped";
  }
  return "?";
}

// What a body finds when it begins to wait: a wake-up or a stop request may already have come,
// the deadline may already have passed. The wait must end at once with the strongest of them; a
// wake-up that came before the wait is the one a lost-wake-up bug drops.
struct PriorState {
  const char* name;
  bool woken;
  bool stopRequested;
  bool deadlinePassed;  // otherwise an hour ahead, which the clock never reaches
  Wait expected;
};

std::ostream& operator<<(std::ostream& out, const PriorState& row) { return out << row.name; }

class WaitAfter : public ::testing::TestWithParam<PriorState> {};

TEST_P(WaitAfter, EndsAtOnceWithTheStrongestReason) {
  const PriorState& row = GetParam();
  RTC::ManualClock clock;
  WorkerThread worker(clock);
  std::promise<void> gate;
  std::promise<Wait> result;
  ASSERT_TRUE(worker.start([&, opened = gate.get_future().share()](WorkerThread& self) {
    opened.wait();
    const auto deadline = row.deadlinePassed ? self.now() - 1ms : self.now() + 1h;
    result.set_value(self.waitUntil(deadline));
  }));
  if (row.woken) worker.wake();
  if (row.stopRequested) worker.requestStop();
  gate.set_value();

  auto ended = result.get_future();
  if (ended.wait_for(kDeadline) != std::future_status::ready) {
    worker.stop();  // ends the lost wait, so that the failure is reported rather than hung
    FAIL() << "the wait did not end at once";
  }
  EXPECT_STREQ(name(ended.get()), name(row.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WaitAfter,
    ::testing::Values(PriorState{"WakeUpIsKept", true, false, false, Wait::Woken},
                      PriorState{"StopIsKept", false, true, false, Wait::Stopped},
                      PriorState{"PassedDeadline", false, false, true, Wait::Due},
                      PriorState{"WakeUpOutranksDeadline", true, false, true, Wait::Woken},
                      PriorState{"StopOutranksWakeUp", true, true, false, Wait::Stopped},
                      PriorState{"StopOutranksDeadline", false, true, true, Wait::Stopped}),
    [](const auto& info) { return info.param.name; });

// A deadline on a manual clock comes when the test moves the clock there, not before and not by
// the passing of real time.
TEST(WorkerThread, DeadlineWaitEndsWhenTheClockReachesIt) {
  RTC::ManualClock clock;
  const auto deadline = clock.now() + 10ms;
  std::promise<std::pair<Wait, RTC::MonotonicClock::TimePoint>> result;
  WorkerThread worker(clock);
  ASSERT_TRUE(worker.start([&](WorkerThread& self) {
    const Wait wait = self.waitUntil(deadline);
    result.set_value({wait, self.now()});
  }));
  ASSERT_EQ(clock.awaitWaiter(kDeadline), deadline);
  clock.advanceTo(deadline - 1ns);
  ASSERT_EQ(clock.awaitWaiter(kDeadline), deadline);
  clock.advanceTo(deadline);
  auto ended = result.get_future();
  ASSERT_EQ(ended.wait_for(kDeadline), std::future_status::ready);
  const auto [wait, at] = ended.get();
  EXPECT_STREQ(name(wait), "Due");
  EXPECT_GE(at, deadline);
}

// stop() never waits out a deadline: a worker sleeping for an hour of real time stops at once.
TEST(WorkerThread, StopEndsALongWaitAndJoins) {
  std::atomic<bool> returned{false};
  WorkerThread worker;
  ASSERT_TRUE(worker.start([&](WorkerThread& self) {
    EXPECT_STREQ(name(self.waitUntil(self.now() + 1h)), "Stopped");
    returned = true;
  }));
  worker.stop();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(worker.start([](WorkerThread&) {})) << "a stopped worker started again";
}

// Several owners' threads stopping at once (a component's teardown racing a disconnect): each
// returns only after the body has ended, and the thread is joined exactly once.
TEST(WorkerThread, ConcurrentStopsEachReturnAfterTheBodyEnded) {
  std::atomic<bool> bodyEnded{false};
  std::promise<void> release;
  WorkerThread worker;
  ASSERT_TRUE(worker.start([&, released = release.get_future().share()](WorkerThread& self) {
    while (self.waitForWake() != Wait::Stopped) {
    }
    released.wait();  // the body lingers after the request, so a stop() that does not join shows
    bodyEnded = true;
  }));
  constexpr int kStoppers = 4;
  std::atomic<int> sawEnded{0};
  std::vector<std::thread> stoppers;
  for (int i = 0; i < kStoppers; ++i) {
    stoppers.emplace_back([&] {
      worker.stop();
      if (bodyEnded.load()) ++sawEnded;
    });
  }
  // Every stopper has asked (the body saw the request) before the body may end.
  const auto giveUp = std::chrono::steady_clock::now() + kDeadline;
  while (!worker.stopRequested() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  release.set_value();
  for (auto& stopper : stoppers) stopper.join();
  EXPECT_EQ(sawEnded.load(), kStoppers);
  worker.stop();  // and once more from the owner: nothing left to do
}

// A body that stops its own worker (a callback that shuts its component down) must not try to
// join itself, which would throw and end the process; the owner joins it afterwards.
TEST(WorkerThread, StopFromTheBodyOnlyAsks) {
  std::promise<bool> stoppedItself;
  {
    WorkerThread worker;
    ASSERT_TRUE(worker.start([&](WorkerThread& self) {
      self.stop();
      stoppedItself.set_value(self.stopRequested() && self.inWorker());
    }));
    auto result = stoppedItself.get_future();
    ASSERT_EQ(result.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_FALSE(worker.inWorker());
  }  // the destructor joins
}

TEST(WorkerThread, StartsOnceAndNotAfterAStopRequest) {
  WorkerThread worker;
  std::atomic<int> runs{0};
  ASSERT_TRUE(worker.start([&](WorkerThread&) { ++runs; }));
  EXPECT_FALSE(worker.start([&](WorkerThread&) { ++runs; }));
  worker.stop();
  EXPECT_EQ(runs.load(), 1);

  WorkerThread neverStarted;
  neverStarted.requestStop();
  EXPECT_FALSE(neverStarted.start([&](WorkerThread&) { ++runs; }));
  neverStarted.stop();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
