// What a read that waits does on either kind of port: the in-port's read hands back the sample, the
// out-port's read fills the caller's variable and says whether it did. Each kind below makes its
// port wait on reads and brings its read to one shape.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

#include "TestSample.h"
#include "port/InPort.h"
#include "port/OutPort.h"
#include "support/ManualClock.h"
#include "support/WaitFor.h"

namespace {

using porttest::Sample;
using porttest::sampleOf;
using namespace std::chrono_literals;

struct InPortKind {
  using Port = RTC::InPort<Sample, RTC::RingBuffer>;
  static std::unique_ptr<Port> makeReader(Sample& bound, std::int32_t timeoutUsec) {
    return std::make_unique<Port>("In", bound, 4, true, false, timeoutUsec, 0);
  }
  static Sample read(Port& port) { return port.read(); }
  // A read that found nothing unread delivers the newest slot again: all zero before any write.
  static Sample nothingUnread() { return Sample{}; }
};

struct OutPortKind {
  using Port = RTC::OutPort<Sample, RTC::RingBuffer>;
  static std::unique_ptr<Port> makeReader(Sample& bound, std::int32_t timeoutUsec) {
    auto port = std::make_unique<Port>("Out", bound, 4);
    port->setReadWait(true, timeoutUsec);
    return port;
  }
  // A refused read shows as a sample no writer stores.
  static Sample read(Port& port) {
    Sample out{};
    return port.read(out) ? out : sampleOf(-1);
  }
  static Sample nothingUnread() { return sampleOf(-1); }
};

struct EntrySignal : RTC::ReadObserver<Sample> {
  void operator()() override { entered.set_value(); }
  std::promise<void> entered;
};

// The waits' time of day from a clock that moves only when the test moves it. It counts how often
// it was read, so the test knows when the reader has looked at the time since the last move.
class SteppedTimeOfDay : public RTC::TimeOfDay {
 public:
  RTC::WallTime now() const override {
    const auto usec =
        std::chrono::duration_cast<std::chrono::microseconds>(clock_.now().time_since_epoch()).count();
    readings_.fetch_add(1);
    return {usec / 1000000, usec % 1000000};
  }

  void advance(std::chrono::microseconds step) { clock_.advance(step); }
  // Moves the time by `step`, then waits until the reader has read it whole at least once: a
  // reading that had begun before the move may still be counted after it.
  bool advanceAndAwaitReading(std::chrono::microseconds step) {
    clock_.advance(step);
    const std::uint64_t seen = readings_.load();
    return vantrel_test::waitFor([&] { return readings_.load() >= seen + 2; }, 10s, 1ms);
  }

 private:
  RTC::ManualClock clock_;
  mutable std::atomic<std::uint64_t> readings_{0};
};

template <typename Kind>
class PortBlockingRead : public ::testing::Test {};
using PortKinds = ::testing::Types<InPortKind, OutPortKind>;
TYPED_TEST_SUITE(PortBlockingRead, PortKinds);

TYPED_TEST(PortBlockingRead, UnlimitedReadReturnsOnlyAfterAnotherThreadWrites) {
  Sample bound{};
  const auto port = TypeParam::makeReader(bound, -1);
  EntrySignal signal;
  port->setReadObserver(&signal);
  std::future<void> entered = signal.entered.get_future();

  std::promise<Sample> result;
  std::future<Sample> delivered = result.get_future();
  std::thread reader([&] { result.set_value(TypeParam::read(*port)); });

  ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(delivered.wait_for(50ms), std::future_status::timeout) << "returned although nothing was written";
  EXPECT_TRUE(port->write(sampleOf(5)));
  reader.join();
  EXPECT_EQ(delivered.get(), sampleOf(5));
}

// A limit is kept on the clock's time: the read waits while less than the limit has passed, its
// limit included, and gives up at the first reading beyond it. So a limit of 100 ms returns just
// after 100 ms, and a limit of 0 as soon as the clock has moved at all; with nothing written it
// delivers what a read of an empty port delivers.
TYPED_TEST(PortBlockingRead, LimitedReadGivesUpOnlyOnceTheClockHasPassedItsLimit) {
  for (const std::int32_t limitUsec : {100000, 0}) {
    SCOPED_TRACE(limitUsec);
    Sample bound{};
    const auto port = TypeParam::makeReader(bound, limitUsec);
    SteppedTimeOfDay clock;
    port->setWaitClock(&clock);
    EntrySignal signal;
    port->setReadObserver(&signal);
    std::future<void> entered = signal.entered.get_future();

    std::promise<Sample> result;
    std::future<Sample> delivered = result.get_future();
    std::thread reader([&] { result.set_value(TypeParam::read(*port)); });
    auto waiting = [&] { return delivered.wait_for(50ms) == std::future_status::timeout; };

    EXPECT_EQ(entered.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(clock.advanceAndAwaitReading(std::chrono::microseconds(0)));
    EXPECT_TRUE(waiting()) << "gave up while the clock stood still";
    EXPECT_TRUE(clock.advanceAndAwaitReading(std::chrono::microseconds(limitUsec)));
    EXPECT_TRUE(waiting()) << "gave up at its limit, not beyond it";
    clock.advance(std::chrono::microseconds(1));
    const bool returned = delivered.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "still waiting after the clock passed its limit";
    if (!returned) port->write(sampleOf(9));  // lets the reader go, so that it can be joined
    reader.join();
    if (returned) {
      EXPECT_EQ(delivered.get(), TypeParam::nothingUnread());
    }
  }
}

}  // namespace
