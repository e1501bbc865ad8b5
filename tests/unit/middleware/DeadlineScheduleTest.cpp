// The schedules of the execution context and the publishers, driven by a manual clock: the test
// moves the time to each deadline and reads the next deadline the worker waits for, so rate,
// overrun skipping and rate changes are checked exactly, without sleeping.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "middleware/component/ExecutionContext.h"
#include "middleware/connector/PublisherFlush.h"
#include "middleware/connector/PublisherNew.h"
#include "middleware/connector/PublisherPeriodic.h"
#include "middleware/statistics/ConnectorStatistics.h"
#include "support/ManualClock.h"
#include "unit/middleware/CallbackConsumer.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using TimePoint = RTC::MonotonicClock::TimePoint;

// Real time a worker gets to reach its next wait; only a broken schedule misses it.
constexpr std::chrono::milliseconds kDeadline = 10s;

// One cycle or push: how much clock time it takes, and optionally a rate change it makes (a
// configuration change applied in the context's thread).
struct Step {
  int costUs;
  double setRateHz = 0;  // execution context only; 0 keeps the rate
};

struct Schedule {
  const char* name;
  double rateHz;
  std::vector<Step> steps;
  std::vector<int> startsUs;  // when each step begins, microseconds after the worker started
  int nextDeadlineUs;         // the deadline the worker waits for after the last step
  int overruns;               // execution context only: overruns counted by then
};

std::ostream& operator<<(std::ostream& out, const Schedule& row) { return out << row.name; }

// What the steps saw: the clock time at which each began.
class StepLog {
 public:
  StepLog(RTC::ManualClock& clock, const Schedule& row) : clock_(clock), start_(clock.now()), row_(row) {}

  // In the worker's thread, at the start of a cycle or push: logs it and takes the step's time.
  void step() {
    const auto began = std::chrono::duration_cast<microseconds>(clock_.now() - start_);
    const std::size_t i = count_.load();
    if (i < row_.steps.size()) {
      startsUs_[i] = static_cast<int>(began.count());
      if (row_.steps[i].setRateHz > 0 && onRateChange) onRateChange(row_.steps[i].setRateHz);
      clock_.advance(microseconds(row_.steps[i].costUs));
    }
    count_.store(i + 1);  // publishes startsUs_[i] to the test thread
  }

  // In the test's thread: moves the clock to each deadline the worker waits for until every step
  // ran, then checks when they began and what the worker waits for next.
  void drive() {
    for (;;) {
      const std::optional<TimePoint> next = clock_.awaitWaiter(kDeadline);
      ASSERT_TRUE(next.has_value()) << "no wait for a deadline after " << count_.load() << " steps";
      // The worker waits: it runs no step until the clock moves, so the count is settled.
      if (count_.load() >= row_.steps.size()) {
        EXPECT_EQ(count_.load(), row_.steps.size()) << "steps ran beyond the schedule";
        EXPECT_EQ(std::vector<int>(startsUs_, startsUs_ + row_.steps.size()), row_.startsUs);
        EXPECT_EQ(std::chrono::duration_cast<microseconds>(*next - start_).count(), row_.nextDeadlineUs);
        return;
      }
      clock_.advanceTo(*next);
    }
  }

  std::function<void(double)> onRateChange;

 private:
  static constexpr std::size_t kMaxSteps = 8;
  RTC::ManualClock& clock_;
  const TimePoint start_;
  const Schedule& row_;
  std::atomic<std::size_t> count_{0};
  int startsUs_[kMaxSteps] = {};
};

// A context's component whose cycles are the steps.
class StepTarget : public RTC::ExecutionTarget {
 public:
  explicit StepTarget(StepLog& log) : log_(log) {}
  void contextStarted() override {}
  void runCycle() override { log_.step(); }
  void contextStopped() override {}

 private:
  StepLog& log_;
};

class ExecutionContextSchedule : public ::testing::TestWithParam<Schedule> {};

TEST_P(ExecutionContextSchedule, RunsEachCycleOnItsDeadline) {
  const Schedule& row = GetParam();
  RTC::ManualClock clock;
  StepLog log(clock, row);
  StepTarget target(log);
  RTC::ExecutionContext context(RTC::ExecutionKind::Periodic, row.rateHz, target, clock);
  log.onRateChange = [&context](double rateHz) { EXPECT_TRUE(context.setRate(rateHz)); };
  context.start();
  log.drive();
  EXPECT_EQ(context.overruns(), static_cast<std::uint64_t>(row.overruns));
  EXPECT_EQ(context.cycles(), row.steps.size());
  context.stop();
}

// The context's next deadline is one period after the last; a cycle that ends past it is followed
// at once by one late cycle, and when it ended past more than one deadline, the missed ones are
// skipped (an overrun) and the grid restarts a period after the late cycle's start. A new rate
// applies from the deadline after the one already scheduled.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExecutionContextSchedule,
    ::testing::Values(
        Schedule{"OnTime", 1000, {{100}, {100}, {100}}, {1000, 2000, 3000}, 4000, 0},
        Schedule{"SlowRate", 250, {{900}, {3000}}, {4000, 8000}, 12000, 0},
        Schedule{"LateByLessThanAPeriodKeepsTheGrid", 1000, {{1500}, {100}}, {1000, 2500}, 3000, 0},
        Schedule{"OverrunSkipsTheMissedDeadlines", 1000, {{100}, {2500}, {100}}, {1000, 2000, 4500}, 5500, 1},
        Schedule{"RateChangeAppliesAfterTheScheduledDeadline",
                 1000,
                 {{100, 500.0}, {100}, {100}},
                 {1000, 2000, 4000},
                 6000,
                 0},
        Schedule{"FasterRate", 500, {{100, 2000.0}, {100}, {100}}, {2000, 4000, 4500}, 5000, 0}),
    [](const auto& info) { return info.param.name; });

class PeriodicPublisherSchedule : public ::testing::TestWithParam<Schedule> {};

TEST_P(PeriodicPublisherSchedule, PushesOnEachDeadline) {
  const Schedule& row = GetParam();
  RTC::ManualClock clock;
  StepLog log(clock, row);
  // Each push is a step.
  RTC::PublisherPeriodic publisher(std::make_unique<vantrel_test::CallbackConsumer>([&log] { log.step(); }),
                                   row.rateHz, std::make_unique<RTC::ConnectorStatistics>(), clock);
  log.drive();
  publisher.stop();
}

// The publisher keeps to the grid of whole periods from its start: after an overrun it pushes on
// the first grid deadline after the push ended, with no late push in between.
INSTANTIATE_TEST_SUITE_P(
    Rows, PeriodicPublisherSchedule,
    ::testing::Values(Schedule{"OnTime", 1000, {{100}, {100}}, {1000, 2000}, 3000, 0},
                      Schedule{"SlowRate", 250, {{100}}, {4000}, 8000, 0},
                      Schedule{
                          "OverrunSkipsToTheNextGridDeadline", 1000, {{2500}, {100}}, {1000, 4000}, 5000, 0},
                      Schedule{"OverrunBarelyPastADeadline", 400, {{2600}, {0}}, {2500, 7500}, 10000, 0}),
    [](const auto& info) { return info.param.name; });

// The publishers that wait out a pause after failures do so on their clock, and then send the
// newest sample once: the write made during the pause is not lost, and no push comes early.
enum class PausedKind { New, Flush };

std::ostream& operator<<(std::ostream& out, PausedKind kind) {
  return out << (kind == PausedKind::New ? "New" : "Flush");
}

class PausedPublisher : public ::testing::TestWithParam<PausedKind> {};

TEST_P(PausedPublisher, SendsTheWriteOfAPauseWhenThePauseEnds) {
  RTC::ManualClock clock;
  std::atomic<std::size_t> pushes{0};
  auto statistics = std::make_unique<RTC::ConnectorStatistics>([&clock] { return clock.nowNs(); });
  RTC::ConnectorStatistics& counters = *statistics;
  counters.backoff().failed();
  const TimePoint pauseEnd = clock.now() + std::chrono::nanoseconds(RTC::ConnectorBackoff::kFirstDelayNs);

  std::unique_ptr<RTC::PublisherBase> publisher;
  auto consumer = std::make_unique<vantrel_test::CallbackConsumer>([&pushes] { ++pushes; });
  if (GetParam() == PausedKind::New) {
    publisher = std::make_unique<RTC::PublisherNew>(std::move(consumer), RTC::PublisherNew::kDefaultSpin,
                                                    std::move(statistics), clock);
  } else {
    publisher = std::make_unique<RTC::PublisherFlush>(std::move(consumer), std::move(statistics), clock);
  }
  publisher->update();
  ASSERT_EQ(clock.awaitWaiter(kDeadline), pauseEnd) << "the publisher does not wait for the pause's end";
  EXPECT_EQ(pushes.load(), 0u);
  EXPECT_EQ(counters.written(), 1u);

  clock.advanceTo(pauseEnd);
  const auto giveUp = std::chrono::steady_clock::now() + kDeadline;
  while (pushes.load() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  publisher->stop();
  EXPECT_EQ(pushes.load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PausedPublisher, ::testing::Values(PausedKind::New, PausedKind::Flush),
                         [](const auto& info) { return info.param == PausedKind::New ? "New" : "Flush"; });

}  // namespace
