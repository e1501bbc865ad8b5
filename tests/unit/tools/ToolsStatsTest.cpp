// What the receivers count: gaps, duplicates and reorderings from sequence numbers, and latency
// percentiles from a histogram that keeps fixed memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "middleware/statistics/LatencyHistogram.h"
#include "tools/common/InterpolatedPercentile.h"
#include "tools/common/SampleStats.h"

namespace vantrel::tools {
namespace {

// One arrival: its sequence number and whether a pull connector fetched it.
struct Arrival {
  Arrival(std::int64_t n, bool pulledIn = false)
      : sequence(n), pulled(pulledIn) {}  // NOLINT: rows stay short
  std::int64_t sequence;
  bool pulled;
};
constexpr bool kPulled = true;

struct SequenceCase {
  const char* name;
  std::vector<Arrival> arrivals;
  std::uint64_t gaps, duplicates, reordered;
  std::uint64_t repeats = 0;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class SequenceAccounting : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceAccounting, CountsWhatTheArrivalsShow) {
  SampleStats stats;
  for (const auto& a : GetParam().arrivals) {
    stats.add(a.sequence, 100, SampleStats::Clock::now(),
              a.pulled ? SampleStats::Path::Pulled : SampleStats::Path::Pushed);
  }
  const StatsSnapshot s = stats.snapshot();
  EXPECT_EQ(s.received, GetParam().arrivals.size() - GetParam().repeats);
  EXPECT_EQ(s.gaps, GetParam().gaps);
  EXPECT_EQ(s.duplicates, GetParam().duplicates);
  EXPECT_EQ(s.reordered, GetParam().reordered);
  EXPECT_EQ(s.repeats, GetParam().repeats);
  EXPECT_EQ(s.unstamped, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, SequenceAccounting,
    ::testing::Values(
        SequenceCase{"InOrder", {0, 1, 2, 3, 4}, 0, 0, 0},
        SequenceCase{"StartsAnywhere", {1000, 1001, 1002}, 0, 0, 0},
        SequenceCase{"Gaps", {0, 1, 4, 5, 9}, 5, 0, 0},
        SequenceCase{"LateArrivalFillsItsGap", {0, 2, 1, 3}, 0, 0, 1},
        SequenceCase{"RepeatOfTheNewest", {0, 1, 1, 2}, 0, 1, 0},
        SequenceCase{"RepeatOfAnOlderOne", {0, 1, 2, 0, 1}, 0, 2, 0},
        SequenceCase{"LateArrivalThenItsRepeat", {0, 3, 1, 1}, 1, 1, 1},
        SequenceCase{"BelowTheFirst", {5, 6, 3}, 1, 0, 1},
        SequenceCase{"HugeJumpIsCountedNotStored", {0, (1LL << 40) + 1}, 1LL << 40, 0, 0},
        SequenceCase{"PulledNewestAgainIsARepeat",
                     {{0, kPulled}, {0, kPulled}, {1, kPulled}, {1, kPulled}, {1, kPulled}},
                     0,
                     0,
                     0,
                     3},
        SequenceCase{
            "PulledAfterAGapStillCountsTheGap", {{0, kPulled}, {3, kPulled}, {3, kPulled}}, 2, 0, 0, 1},
        SequenceCase{"PulledLateArrivalFillsItsGap", {{0, kPulled}, {2, kPulled}, {1, kPulled}}, 0, 0, 1, 0},
        SequenceCase{"PushedTwiceIsADuplicateBesideAPull", {{0, kPulled}, 0, {0, kPulled}}, 0, 1, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The receivers' percentiles come from the middleware's histogram, in microseconds: never below the
// exact value, at most one bucket (1/8) above it; the maximum is exact, a negative latency is 0.
TEST(SampleStats, LatencyPercentilesStayWithinOneBucketAboveTheExactValues) {
  std::mt19937_64 random(7);
  std::lognormal_distribution<double> latency(6.5, 1.0);  // around 700 us, a long tail
  std::vector<std::int64_t> values;
  SampleStats stats;
  for (int i = 0; i < 20000; ++i) {
    values.push_back(static_cast<std::int64_t>(latency(random)));
    stats.add(i, values.back());
  }
  std::sort(values.begin(), values.end());
  const StatsSnapshot s = stats.snapshot();
  const std::pair<double, std::int64_t> reported[] = {{0.5, s.p50Us}, {0.9, s.p90Us}, {0.99, s.p99Us}};
  for (const auto& [p, value] : reported) {
    const auto exact = values[static_cast<std::size_t>(std::ceil(p * values.size())) - 1];
    EXPECT_GE(value, exact) << p;
    EXPECT_LE(value, exact + exact / 8 + 1) << p;
  }
  EXPECT_EQ(s.maxUs, values.back());

  SampleStats late;
  for (std::int64_t v : {-20, -5, 3}) late.add(v, v);
  EXPECT_EQ(late.snapshot().p50Us, 0);
}

// A repeat carries the stamp of its first fetch and a duplicate the stamp of its first push: taking
// their latency would report the age of an old sample as the transport's delay.
TEST(SampleStats, LatencyIsTakenOnFirstArrivalOnly) {
  SampleStats stats;
  stats.add(0, 100, SampleStats::Clock::now(), SampleStats::Path::Pulled);
  stats.add(0, 900000, SampleStats::Clock::now(), SampleStats::Path::Pulled);
  stats.add(1, 200);
  stats.add(1, 800000);
  stats.addUnstamped();
  const StatsSnapshot s = stats.snapshot();
  EXPECT_EQ(s.maxUs, 200);
  EXPECT_EQ(s.received, 3u);  // 0, 1 and the duplicate of 1
  EXPECT_EQ(s.repeats, 1u);
  EXPECT_EQ(s.duplicates, 1u);
  EXPECT_EQ(s.unstamped, 1u);
}

// Interpolated within its bucket, a percentile stays within one bucket width of the exact value on
// either side, and two distributions that share their buckets no longer read alike.
TEST(InterpolatedPercentile, StaysWithinABucketOfTheExactValueAndTellsCloseDistributionsApart) {
  struct Case {
    const char* name;
    double median, spread;
  };
  const Case cases[] = {{"Tight", 1100, 0.02}, {"Wide", 700, 1.0}, {"LongTail", 150, 1.8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(11);
    std::lognormal_distribution<double> latency(std::log(c.median * 1000), c.spread);
    RTC::LatencyHistogram histogram;
    std::vector<std::int64_t> values;
    for (int i = 0; i < 20000; ++i) {
      values.push_back(static_cast<std::int64_t>(latency(random)));
      histogram.record(values.back());
    }
    std::sort(values.begin(), values.end());
    RTC::LatencyStats stats;
    histogram.snapshot(stats);
    for (const double q : {0.5, 0.9, 0.99}) {
      const double exact =
          static_cast<double>(values[static_cast<std::size_t>(std::ceil(q * values.size())) - 1]);
      const double value = interpolatedPercentileNs(stats.buckets, q, stats.max_ns);
      EXPECT_NEAR(value, exact, exact / 8 + 1) << q;
      EXPECT_LE(value, static_cast<double>(stats.max_ns)) << q;
    }
  }

  // 1000..1099 ns and 1040..1139 ns: both medians lie in the bucket [1024, 1152), so the bucket tops
  // are equal; the interpolated medians keep the 40 ns between them. One slow call each keeps the
  // maximum from capping them.
  RTC::LatencyHistogram low, high;
  for (int i = 0; i < 100; ++i) {
    low.record(1000 + i);
    high.record(1040 + i);
  }
  low.record(5000);
  high.record(5000);
  RTC::LatencyStats a, b;
  low.snapshot(a);
  high.snapshot(b);
  ASSERT_EQ(a.p50_ns, b.p50_ns);
  EXPECT_LT(interpolatedPercentileNs(a.buckets, 0.5, a.max_ns),
            interpolatedPercentileNs(b.buckets, 0.5, b.max_ns));

  EXPECT_EQ(interpolatedPercentileNs(RTC::HistogramBucketList(), 0.5, 0), 0.0);
}

}  // namespace
}  // namespace vantrel::tools
