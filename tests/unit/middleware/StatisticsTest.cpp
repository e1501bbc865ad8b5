// The middleware's own counters: the latency histogram, the per-connector statistics and their
// health, the failure classification, and how publishers and pull connectors feed them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RTObject.hh"
#include "middleware/connector/InPortConsumer.h"
#include "middleware/connector/OutPortConsumer.h"
#include "middleware/connector/PublisherFlush.h"
#include "middleware/connector/PublisherNew.h"
#include "middleware/connector/PublisherPeriodic.h"
#include "middleware/connector/PullConnector.h"
#include "middleware/port/OutPortBase.h"
#include "middleware/statistics/ConnectorStatistics.h"
#include "middleware/statistics/LatencyHistogram.h"
#include "support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

// Exercises the statistics classes at three levels: bucket arithmetic alone, one connector's
// recorded outcomes under a hand-set clock, and publishers or pull connectors driven by real
// writes and requests. Fake consumers report each call through a CallRecorder into the
// ConnectorStatistics they were handed and also keep a tally of their own, so a test can compare
// two independent counts. The usual order is to write, wait on the tally's condition variable,
// stop the publisher or connector, and then compare. The concurrency test joins its writers and
// its reader instead, and checks sums that hold for any interleaving.
constexpr auto kDeadline = 10s;
// The histogram and the recorders take their durations and times as signed nanosecond counts, so
// these two constants are in nanoseconds, unlike the chrono deadline above.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;

// ---- histogram ----------------------------------------------------------------------------------

// Every duration lands in a bucket that holds it, no wider than an eighth of its lower bound, and
// the buckets tile the range without gaps: what lets p50/p90/p99 be read from the buckets alone.
TEST(LatencyHistogram, BucketsTileTheRangeAndAreAtMostAnEighthWide) {
  std::vector<std::uint64_t> values;
  // Small values are tried without gaps, which visits every narrow bucket at the low end. Above
  // that only the edges matter, so the next loop probes around each power of two, up to 2^40 ns or
  // about 18 minutes.
  for (std::uint64_t v = 0; v < 5000; ++v) values.push_back(v);
  for (int bit = 3; bit <= 40; ++bit) {
    const std::uint64_t power = std::uint64_t{1} << bit;
    for (std::uint64_t v : {power - 1, power, power + 1, power + power / 3}) values.push_back(v);
  }
  const std::size_t last = RTC::LatencyHistogram::kBucketCount - 1;
  for (std::uint64_t v : values) {
    const std::size_t bucket = RTC::LatencyHistogram::bucketOf(v);
    ASSERT_LE(bucket, last) << v;
    // Upper bounds are exclusive, so a bucket begins where its predecessor ends. Bucket 0 has no
    // predecessor, and asking for index bucket - 1 would wrap the unsigned index.
    const std::uint64_t lower = bucket == 0 ? 0 : RTC::LatencyHistogram::upperBoundOf(bucket - 1);
    const std::uint64_t upper = RTC::LatencyHistogram::upperBoundOf(bucket);
    if (bucket == last && v >= upper) continue;  // beyond the range: the last bucket takes it
    EXPECT_LE(lower, v) << "bucket " << bucket;
    EXPECT_LT(v, upper) << "bucket " << bucket;
    // Bounds are whole numbers, so a bucket starting below 8 cannot be as narrow as an eighth of
    // its start. From 8 on the rule applies: a bucket starting at 8 may be 1 wide, one starting at
    // 16 may be 2 wide. Multiplying the width by 8 avoids the rounding of a division.
    if (lower >= 8) {
      EXPECT_LE((upper - lower) * 8, lower) << "bucket " << bucket << " is too wide";
    }
  }
}

TEST(LatencyHistogram, PercentilesCountSumAndMaxOfAKnownDistribution) {
  // 617 and 1000 share no factor, so i * 617 % 1000 takes each value from 0 to 999 exactly once: i
  // = 0 records 1 µs, i = 1 records 618 µs, i = 2 records 235 µs. The distribution is therefore
  // known exactly although the order is not sorted.
  RTC::LatencyHistogram histogram;
  // 1 µs .. 1000 µs, once each, recorded in a scrambled order.
  for (std::int64_t i = 0; i < 1000; ++i) histogram.record(((i * 617) % 1000 + 1) * 1000);
  histogram.record(-5);  // a clock read out of order counts as 0
  RTC::LatencyStats stats;
  histogram.snapshot(stats);
  // The negative sample raises the count to 1001 but adds nothing to the sum, which stays at 1 + 2
  // + ... + 1000 = 500500 µs, and it leaves the maximum at 1000 µs.
  EXPECT_EQ(stats.count, 1001u);
  EXPECT_EQ(stats.sum_ns, 500500u * 1000u);
  EXPECT_EQ(stats.max_ns, 1'000'000u);
  // The truth column allows for the extra zero sample: in sorted order it comes first, so the
  // 501st of the 1001 samples is 500 µs, the 901st is 900 µs and the 991st is 990 µs. For the
  // median the accepted range is 500000 to 562500 ns.
  struct Row {
    double q;
    std::uint64_t reported;
    std::uint64_t truth;
  };
  for (const Row& row : {Row{0.50, stats.p50_ns, 500'000}, Row{0.90, stats.p90_ns, 900'000},
                         Row{0.99, stats.p99_ns, 990'000}}) {
    // Never below the true value, and at most one bucket (an eighth) above it.
    EXPECT_GE(row.reported, row.truth) << row.q;
    EXPECT_LE(row.reported, row.truth + row.truth / 8) << row.q;
  }
  // A snapshot lists only buckets that hold something, in rising order of their upper bound, and
  // their counts must add up to the total. A reader can then walk the list once to find a
  // percentile.
  std::uint64_t inBuckets = 0;
  for (CORBA::ULong i = 0; i < stats.buckets.length(); ++i) {
    EXPECT_GT(stats.buckets[i].count, 0u);
    if (i > 0) {
      EXPECT_GT(stats.buckets[i].upper_ns, stats.buckets[i - 1].upper_ns);
    }
    inBuckets += stats.buckets[i].count;
  }
  EXPECT_EQ(inBuckets, stats.count);
}

// What a live view shows for the last second: the difference of two snapshots.
TEST(LatencyHistogram, DifferenceOfTwoSnapshotsDescribesTheInterval) {
  RTC::LatencyHistogram histogram;
  for (int i = 0; i < 100; ++i) histogram.record(10'000);
  RTC::LatencyStats before;
  histogram.snapshot(before);
  for (int i = 0; i < 50; ++i) histogram.record(2 * kMs);
  for (int i = 0; i < 50; ++i) histogram.record(10'000);
  RTC::LatencyStats after;
  histogram.snapshot(after);

  // The newer snapshot comes first. It holds 150 samples of 10 µs and 50 of 2 ms; taking away the
  // first 100 leaves 50 of each, so the median still falls among the 10 µs samples and p90 among
  // the 2 ms ones.
  const RTC::LatencyStats interval = RTC::LatencyHistogram::difference(after, before);
  EXPECT_EQ(interval.count, 100u);
  EXPECT_EQ(interval.sum_ns, 50u * 2'000'000u + 50u * 10'000u);
  EXPECT_GE(interval.p90_ns, 2'000'000u);
  EXPECT_LT(interval.p50_ns, 2'000'000u);
  // The percentile stored in the interval must be the one that its own buckets give, and a
  // snapshot subtracted from itself must come out empty.
  EXPECT_EQ(RTC::LatencyHistogram::percentile(interval.buckets, 0.5, 0), interval.p50_ns);
  EXPECT_EQ(RTC::LatencyHistogram::difference(after, after).count, 0u);
}

// ---- failure kinds ------------------------------------------------------------------------------

struct FailureRow {
  const char* name;
  // Throws instead of returning the exception, so that the classifier gets it through a
  // CORBA::Exception reference, as a catch block around a remote call would.
  std::function<void()> raise;
  RTC::FailureKind kind;
};

TEST(ClassifyFailure, EachExceptionMapsToItsKind) {
  // TRANSIENT appears twice because its type alone does not decide the kind: with the minor code
  // for a timed-out call it counts as a timeout, with a failed connect it counts as transient.
  // User exceptions, like system exceptions without a kind of their own, fall under FAILURE_OTHER.
  const std::vector<FailureRow> rows = {
      {"Timeout", [] { throw CORBA::TIMEOUT(); }, RTC::FAILURE_TIMEOUT},
      {"TransientOnTimeout",
       [] { throw CORBA::TRANSIENT(omni::TRANSIENT_CallTimedout, CORBA::COMPLETED_MAYBE); },
       RTC::FAILURE_TIMEOUT},
      {"Transient", [] { throw CORBA::TRANSIENT(omni::TRANSIENT_ConnectFailed, CORBA::COMPLETED_NO); },
       RTC::FAILURE_TRANSIENT},
      {"CommFailure", [] { throw CORBA::COMM_FAILURE(); }, RTC::FAILURE_COMM_FAILURE},
      {"ObjectNotExist", [] { throw CORBA::OBJECT_NOT_EXIST(); }, RTC::FAILURE_OTHER},
      {"BadParam", [] { throw CORBA::BAD_PARAM(); }, RTC::FAILURE_OTHER},
      {"UserException", [] { throw RTC::InvalidConfiguration("n", "v", "r"); }, RTC::FAILURE_OTHER},
  };
  for (const auto& row : rows) {
    try {
      row.raise();
      ADD_FAILURE() << row.name << " did not raise";
    } catch (const CORBA::Exception& e) {
      EXPECT_EQ(RTC::classifyFailure(e), row.kind) << row.name;
    }
  }
}

// ---- health -------------------------------------------------------------------------------------

// One recorded outcome at a time offset (ns after an arbitrary origin).
struct Event {
  enum Kind { Sent, Failed, Skipped } kind;
  // Has no effect for Skipped, because countSkipped() takes no time.
  std::int64_t at;
  // Defaulted so that Sent and Skipped events can be written with two initialisers.
  RTC::FailureKind failure = RTC::FAILURE_NONE;
};

// A row is a history replayed in order, followed by one judgement of it at judgedAt. The times are
// offsets from the same origin, which the test adds.
struct HealthRow {
  const char* name;
  std::vector<Event> events;
  std::int64_t judgedAt;
  RTC::ConnectorState state;
  std::uint64_t consecutive;
  std::int64_t since;  // offset; -1: none
  RTC::FailureKind lastError;
  const char* reason;  // a part of it
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const HealthRow& row, std::ostream* os) { *os << row.name; }

class ConnectorHealth : public ::testing::TestWithParam<HealthRow> {};

TEST_P(ConnectorHealth, FollowsTheLastCallsAndTheirAge) {
  const HealthRow& row = GetParam();
  // Keeps every recorded time well away from 0, because a health record uses 0 for "no failing
  // run". A failure at offset 0 would otherwise look like none.
  const std::int64_t origin = 1000 * kSecond;
  RTC::ConnectorStatistics stats;
  for (const Event& e : row.events) {
    switch (e.kind) {
      case Event::Sent:
        stats.recordSent(origin + e.at, 50'000);
        break;
      case Event::Skipped:
        stats.countSkipped();
        break;
      case Event::Failed:
        // The health's reason is built from these two texts: the TRANSIENT id with its minor name
        // must come out as "TRANSIENT (TRANSIENT_ConnectFailed)". The minor name may be null, as
        // it is for timeouts, and then only the exception's name is expected.
        stats.recordFailure(e.failure,
                            e.failure == RTC::FAILURE_TIMEOUT ? "IDL:omg.org/CORBA/TIMEOUT:1.0"
                                                              : "IDL:omg.org/CORBA/TRANSIENT:1.0",
                            e.failure == RTC::FAILURE_TRANSIENT ? "TRANSIENT_ConnectFailed" : nullptr,
                            origin + e.at, 3 * kMs);
        break;
    }
  }
  // Both clocks are set by hand, so the age of an outcome and its conversion to wall time can be
  // checked to the nanosecond without sleeping.
  RTC::ClockReading now;
  now.steadyNs = origin + row.judgedAt;
  now.wallNs = 1'700'000'000 * kSecond;
  RTC::ConnectorStats out;
  stats.snapshot(now, out);
  EXPECT_EQ(out.health.state, row.state);
  EXPECT_EQ(out.health.consecutive_failures, row.consecutive);
  EXPECT_EQ(out.health.last_error, row.lastError);
  if (row.since < 0) {
    EXPECT_EQ(out.health.since_steady_ns, 0);
    EXPECT_EQ(out.health.since_wall_ns, 0);
  } else {
    EXPECT_EQ(out.health.since_steady_ns, origin + row.since);
    // Events carry steady time only, so the wall time of the run's start is derived from its age.
    // Judged at 3 s with a run that began at 1 s, it must lie 2 s before now.wallNs.
    EXPECT_EQ(out.health.since_wall_ns, now.wallNs - (row.judgedAt - row.since));
  }
  EXPECT_NE(std::string(out.health.reason.in()).find(row.reason), std::string::npos)
      << out.health.reason.in();
}

// The rows pin down the edges of the rule. A send counts as flowing up to and including 2 s of age
// and as idle one nanosecond later; skips do not renew it. A failure outweighs a send made just
// before it, and a run keeps the time of its first failure but the error of its latest. A send
// resets the run, so the failure at 5 s counts as 1, not 2.
INSTANTIATE_TEST_SUITE_P(
    Statistics, ConnectorHealth,
    ::testing::Values(HealthRow{"NeverUsedIsIdle", {}, 0, RTC::CONNECTOR_IDLE, 0, -1, RTC::FAILURE_NONE, ""},
                      HealthRow{"RecentSendIsFlowing",
                                {{Event::Sent, 0}},
                                2 * kSecond,
                                RTC::CONNECTOR_FLOWING,
                                0,
                                -1,
                                RTC::FAILURE_NONE,
                                ""},
                      HealthRow{"OldSendIsIdle",
                                {{Event::Sent, 0}},
                                2 * kSecond + 1,
                                RTC::CONNECTOR_IDLE,
                                0,
                                -1,
                                RTC::FAILURE_NONE,
                                ""},
                      HealthRow{"SkipsAloneStayIdle",
                                {{Event::Sent, 0}, {Event::Skipped, 0}, {Event::Skipped, 0}},
                                3 * kSecond,
                                RTC::CONNECTOR_IDLE,
                                0,
                                -1,
                                RTC::FAILURE_NONE,
                                ""},
                      HealthRow{"FailingSinceTheFirstOfARun",
                                {{Event::Sent, 0},
                                 {Event::Failed, 1 * kSecond, RTC::FAILURE_TRANSIENT},
                                 {Event::Failed, 2 * kSecond, RTC::FAILURE_TRANSIENT},
                                 {Event::Failed, 3 * kSecond, RTC::FAILURE_TIMEOUT}},
                                3 * kSecond,
                                RTC::CONNECTOR_FAILING,
                                3,
                                1 * kSecond,
                                RTC::FAILURE_TIMEOUT,
                                "TIMEOUT"},
                      HealthRow{"FailingEvenRightAfterASend",
                                {{Event::Sent, 0}, {Event::Failed, 1, RTC::FAILURE_TRANSIENT}},
                                2,
                                RTC::CONNECTOR_FAILING,
                                1,
                                1,
                                RTC::FAILURE_TRANSIENT,
                                "TRANSIENT (TRANSIENT_ConnectFailed)"},
                      HealthRow{"ASendEndsTheRunButKeepsTheLastError",
                                {{Event::Failed, 0, RTC::FAILURE_TIMEOUT}, {Event::Sent, 1 * kSecond}},
                                2 * kSecond,
                                RTC::CONNECTOR_FLOWING,
                                0,
                                -1,
                                RTC::FAILURE_TIMEOUT,
                                "TIMEOUT"},
                      HealthRow{"ANewRunStartsAfterARecovery",
                                {{Event::Failed, 0, RTC::FAILURE_TIMEOUT},
                                 {Event::Sent, 1 * kSecond},
                                 {Event::Failed, 5 * kSecond, RTC::FAILURE_TRANSIENT}},
                                6 * kSecond,
                                RTC::CONNECTOR_FAILING,
                                1,
                                5 * kSecond,
                                RTC::FAILURE_TRANSIENT,
                                "TRANSIENT"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- publishers and pull connectors feed the counters ------------------------------------------

// A consumer that records through the statistics it was given, as the CORBA consumers do: each push
// is a send while `succeed` holds, else a transient failure.
class CountingConsumer : public RTC::InPortConsumer {
 public:
  // Lives outside the consumer because the publisher takes ownership of that, and clones use the
  // same tally. It is held by reference, so it must outlive every consumer made from it.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RTC::ConnectorStatistics*> given;  // what setStatistics() was called with
    int pushesWithoutStatistics = 0;
    int pushes = 0;
    // Atomic because push() reads it without the mutex while a test thread changes it.
    std::atomic<bool> succeed{true};
  };
  explicit CountingConsumer(Shared& shared) : shared_(shared) {}

  void push() override {
    {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      ++shared_.pushes;
      if (statistics_ == nullptr) ++shared_.pushesWithoutStatistics;
    }
    // Made even when statistics_ is null: the tests without statistics push through this line too,
    // so the recorder has to accept a null pointer.
    RTC::CallRecorder call(statistics_);
    if (shared_.succeed) {
      call.succeeded();
    } else {
      call.failed(CORBA::TRANSIENT());
    }
    // The push tally changes under the mutex before this notification, so a thread waiting for
    // pushes cannot miss it. The outcome is recorded outside the mutex, so seeing the tally rise
    // does not mean that the outcome has been counted yet.
    shared_.changed.notify_all();
  }
  // The clone shares the tally but starts without statistics; they have to be set on it
  // separately.
  InPortConsumer* clone() const override { return new CountingConsumer(shared_); }
  bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
  void unsubscribeInterface(const SDOPackage::NVList&) override {}
  // Null is noted in the list as well, so a test can tell "told that there are none" from "never
  // told". The pointer is borrowed, not owned.
  void setStatistics(RTC::ConnectorStatistics* statistics) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    statistics_ = statistics;
    shared_.given.push_back(statistics);
  }

 private:
  Shared& shared_;
  RTC::ConnectorStatistics* statistics_ = nullptr;
};

struct PublisherKind {
  const char* name;
  std::function<std::shared_ptr<RTC::PublisherBase>(std::unique_ptr<RTC::InPortConsumer>,
                                                    std::unique_ptr<RTC::ConnectorStatistics>)>
      make;
  bool pushesOnWrite;  // Periodic pushes on its own clock instead
};

void PrintTo(const PublisherKind& kind, std::ostream* os) { *os << kind.name; }

class PublisherCounters : public ::testing::TestWithParam<PublisherKind> {
 protected:
  std::shared_ptr<RTC::PublisherBase> make(bool counted) {
    // A null pointer is how a publisher is told not to count.
    auto statistics = counted ? std::make_unique<RTC::ConnectorStatistics>() : nullptr;
    return GetParam().make(std::make_unique<CountingConsumer>(shared), std::move(statistics));
  }
  bool waitForPushes(int count) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    return shared.changed.wait_for(lock, kDeadline, [&] { return shared.pushes >= count; });
  }
  // Periodic pushes keep coming, so a wake-up missed between the check and the wait is followed
  // by another one a period later.
  bool waitForFailure(const RTC::ConnectorStatistics& stats) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    return shared.changed.wait_for(lock, kDeadline, [&] { return stats.failed(RTC::FAILURE_TRANSIENT) > 0; });
  }
  // A fixture member, so it outlives the publisher and the port, which are locals of each test
  // body.
  CountingConsumer::Shared shared;
};

// The publisher owns the statistics, hands them to its consumer before the first push, counts every
// write, and the consumer's outcomes land in the same object.
TEST_P(PublisherCounters, CountsWritesAndTheConsumersOutcomes) {
  auto publisher = make(true);
  ASSERT_NE(publisher->statistics(), nullptr);
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    ASSERT_EQ(shared.given.size(), 1u);
    EXPECT_EQ(shared.given[0], publisher->statistics());
  }
  RTC::OutPortBase port("Out");
  port.addPublisher(publisher);
  for (int i = 0; i < 3; ++i) {
    port.notify();
    // Waiting after each write keeps two writes from being served by a single push, which would
    // make the exact counts below depend on timing.
    if (GetParam().pushesOnWrite) {
      ASSERT_TRUE(waitForPushes(i + 1));
    }
  }
  shared.succeed = false;
  port.notify();
  if (GetParam().pushesOnWrite) {
    ASSERT_TRUE(waitForPushes(4));
  } else {
    ASSERT_TRUE(waitForFailure(*publisher->statistics()));
  }
  // Pushing has to be over before the comparison, as shared.pushes is read below without its
  // mutex.
  publisher->stop();

  const RTC::ConnectorStatistics& stats = *publisher->statistics();
  EXPECT_EQ(stats.written(), 4u);
  EXPECT_EQ(shared.pushesWithoutStatistics, 0);
  const std::uint64_t failed = stats.failed(RTC::FAILURE_TRANSIENT);
  // Periodic pushes are not tied to writes, so their number is unknown and only relations can be
  // checked: at least one failure, a latency sample for each outcome whether sent or failed, and
  // an outcome for each push. The four writes are counted exactly for every kind.
  if (GetParam().pushesOnWrite) {
    EXPECT_EQ(stats.sent(), 3u);
    EXPECT_EQ(failed, 1u);
  } else {
    EXPECT_GE(failed, 1u);
  }
  EXPECT_EQ(stats.latency().count(), stats.sent() + failed);
  EXPECT_EQ(static_cast<int>(stats.sent() + failed), shared.pushes);
}

TEST_P(PublisherCounters, WithoutStatisticsNothingIsCounted) {
  auto publisher = make(false);
  EXPECT_EQ(publisher->statistics(), nullptr);
  RTC::OutPortBase port("Out");
  port.addPublisher(publisher);
  port.notify();
  if (GetParam().pushesOnWrite) {
    ASSERT_TRUE(waitForPushes(1));
  }
  publisher->stop();
  std::lock_guard<std::mutex> lock(shared.mutex);
  // The consumer is still told once, with a null pointer.
  ASSERT_EQ(shared.given.size(), 1u);
  EXPECT_EQ(shared.given[0], nullptr);
}

// The publishers' constructors differ, so each row wraps its own in a lambda and the tests see one
// signature for all of them.
INSTANTIATE_TEST_SUITE_P(Statistics, PublisherCounters,
                         ::testing::Values(PublisherKind{"Flush",
                                                         [](auto consumer, auto statistics) {
                                                           return std::make_shared<RTC::PublisherFlush>(
                                                               std::move(consumer), std::move(statistics));
                                                         },
                                                         true},
                                           PublisherKind{"New",
                                                         [](auto consumer, auto statistics) {
                                                           // This constructor takes the spin argument before
                                                           // the statistics, so the default has to be spelled
                                                           // out to reach the last parameter.
                                                           return std::make_shared<RTC::PublisherNew>(
                                                               std::move(consumer),
                                                               RTC::PublisherNew::kDefaultSpin,
                                                               std::move(statistics));
                                                         },
                                                         true},
                                           PublisherKind{"Periodic",
                                                         [](auto consumer, auto statistics) {
                                                           return std::make_shared<RTC::PublisherPeriodic>(
                                                               std::move(consumer), 200.0,
                                                               std::move(statistics));
                                                         },
                                                         false}),
                         [](const auto& info) { return std::string(info.param.name); });

class CountingPuller : public RTC::OutPortConsumer {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int pulls = 0;
  };
  explicit CountingPuller(Shared& shared) : shared_(shared) {}
  void pull() override {
    // The outcome is reported before the tally rises, the reverse of CountingConsumer::push().
    RTC::CallRecorder call(statistics_);
    call.succeeded();
    std::lock_guard<std::mutex> lock(shared_.mutex);
    ++shared_.pulls;
    shared_.changed.notify_all();
  }
  bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
  void unsubscribeInterface(const SDOPackage::NVList&) override {}
  void setStatistics(RTC::ConnectorStatistics* statistics) override { statistics_ = statistics; }

 private:
  Shared& shared_;
  RTC::ConnectorStatistics* statistics_ = nullptr;
};

// Every request counts as written; coalesced requests still count, fetches only once each.
TEST(PullConnectorCounters, CountsRequestsAndFetches) {
  CountingPuller::Shared shared;
  RTC::PullConnector connector(std::make_unique<CountingPuller>(shared));
  // Requests arrive faster than they need be fetched and may be merged, so anything from 1 to 20
  // fetches is right, while the written count must be exactly 20.
  for (int i = 0; i < 20; ++i) connector.request();
  {
    // Without this wait stop() could come before the first fetch, and the lower bound of one fetch
    // would not be certain.
    std::unique_lock<std::mutex> lock(shared.mutex);
    ASSERT_TRUE(shared.changed.wait_for(lock, kDeadline, [&] { return shared.pulls > 0; }));
  }
  connector.stop();
  connector.request();  // after stop: neither fetched nor counted
  EXPECT_EQ(connector.statistics().written(), 20u);
  EXPECT_GE(shared.pulls, 1);
  EXPECT_LE(shared.pulls, 20);
  EXPECT_EQ(connector.statistics().sent(), static_cast<std::uint64_t>(shared.pulls));
}

// ---- concurrency --------------------------------------------------------------------------------

// Several writers push through one Flush publisher (its consumer counts sends and failures) while a
// reader keeps taking snapshots: no update is lost (each ends as sent, failed or backed off), and no
// snapshot shows more outcomes than writes.
TEST(StatisticsConcurrency, WritersAndReadersAgreeOnEveryCount) {
  CountingConsumer::Shared shared;
  // Only the consumer is passed, yet the test dereferences statistics() throughout: this
  // constructor supplies statistics of its own.
  auto publisher = std::make_shared<RTC::PublisherFlush>(std::make_unique<CountingConsumer>(shared));
  RTC::OutPortBase port("Out");
  port.addPublisher(publisher);
  constexpr int kWriters = 4;
  constexpr int kWrites = 2000;

  std::atomic<bool> done{false};
  std::atomic<int> snapshots{0};
  std::atomic<int> inconsistent{0};
  std::thread reader([&] {
    std::uint64_t lastWritten = 0;
    while (!done.load()) {
      RTC::ConnectorStats out;
      publisher->statistics()->snapshot(RTC::ClockReading::now(), out);
      const std::uint64_t outcomes = out.sent + out.skipped + out.backed_off + out.failed.timeout +
                                     out.failed.transient + out.failed.comm_failure + out.failed.other;
      // Checked while writes are in flight, so a snapshot must never show an outcome whose write
      // it has missed, and the written count must never step back from one snapshot to the next.
      if (outcomes > out.written || out.written < lastWritten) ++inconsistent;
      lastWritten = out.written;
      ++snapshots;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // The snapshots must overlap the writes, so no write starts before the reader has run (a
      // reader that never does fails the count of snapshots below, rather than hanging here).
      vantrel_test::waitFor([&] { return snapshots.load() > 0; }, std::chrono::seconds(10),
                            std::chrono::milliseconds(1));
      for (int i = 0; i < kWrites; ++i) {
        // Only the first writer flips the switch, after 1000 of its 2000 writes. The others may be
        // anywhere by then, so the split between sent and failed varies from run to run, but at
        // least 1000 writes follow the change.
        if (w == 0 && i == kWrites / 2) shared.succeed = false;
        port.notify();
      }
    });
  }
  // The reader stops only when told, so done is set after the last writer has ended. Snapshots
  // thus cover the whole run, and the totals below are read when nothing changes them any more.
  for (auto& t : writers) t.join();
  done = true;
  reader.join();

  const RTC::ConnectorStatistics& stats = *publisher->statistics();
  const std::uint64_t total = kWriters * kWrites;
  EXPECT_EQ(stats.written(), total);
  // Once the peer fails the connector backs off: the writes during its pauses make no call (but the
  // last of each pause, sent when it ends, counts as that send).
  EXPECT_EQ(stats.sent() + stats.failed(RTC::FAILURE_TRANSIENT) + stats.backedOff(), total);
  // A write that was backed off made no call, so it leaves no latency sample; of the 8000 writes
  // only those sent or failed have one.
  EXPECT_EQ(stats.latency().count(), stats.sent() + stats.failed(RTC::FAILURE_TRANSIENT));
  EXPECT_GT(stats.failed(RTC::FAILURE_TRANSIENT), 0u);
  EXPECT_GT(snapshots.load(), 0);
  EXPECT_EQ(inconsistent.load(), 0);
}

}  // namespace
