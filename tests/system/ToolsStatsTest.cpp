// What the receivers count: gaps, duplicates and reorderings from sequence numbers, and latency
// percentiles from a histogram that keeps fixed memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tools/common/LatencyHistogram.h"
#include "tools/common/SampleStats.h"

namespace vantrel_tools {
namespace {

// Feeds fixed arrival orders to SampleStats, and random or hand-picked latencies to
// LatencyHistogram, and compares what they report with totals known beforehand. Each SequenceCase
// is one row of a parameterized suite: its arrivals go in one by one with the same latency and a
// single snapshot is read at the end, so only the order of the numbers decides the counts. The
// histogram tests stand alone; the larger one keeps its values beside the histogram to sort them
// for the exact answer.
struct SequenceCase {
  const char* name;
  std::vector<std::int64_t> arrivals;
  std::uint64_t gaps, duplicates, reordered;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class SequenceAccounting : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceAccounting, CountsWhatTheArrivalsShow) {
  SampleStats stats;
  for (auto n : GetParam().arrivals) stats.add(n, 100);
  const StatsSnapshot s = stats.snapshot();
  EXPECT_EQ(s.received, GetParam().arrivals.size());
  EXPECT_EQ(s.gaps, GetParam().gaps);
  EXPECT_EQ(s.duplicates, GetParam().duplicates);
  EXPECT_EQ(s.reordered, GetParam().reordered);
}

// A late arrival takes its gap back: in {0, 3, 1, 1} the 3 opens two gaps, the first 1 closes one
// and is a reordering, the second 1 is a duplicate, which leaves 1, 1, 1.
INSTANTIATE_TEST_SUITE_P(
    Tools, SequenceAccounting,
    ::testing::Values(SequenceCase{"InOrder", {0, 1, 2, 3, 4}, 0, 0, 0},
                      SequenceCase{"StartsAnywhere", {1000, 1001, 1002}, 0, 0, 0},
                      SequenceCase{"Gaps", {0, 1, 4, 5, 9}, 5, 0, 0},
                      SequenceCase{"LateArrivalFillsItsGap", {0, 2, 1, 3}, 0, 0, 1},
                      SequenceCase{"RepeatOfTheNewest", {0, 1, 1, 2}, 0, 1, 0},
                      SequenceCase{"RepeatOfAnOlderOne", {0, 1, 2, 0, 1}, 0, 2, 0},
                      SequenceCase{"LateArrivalThenItsRepeat", {0, 3, 1, 1}, 1, 1, 1},
                      SequenceCase{"BelowTheFirst", {5, 6, 3}, 1, 0, 1},
                      SequenceCase{"HugeJumpIsCountedNotStored", {0, (1LL << 40) + 1}, 1LL << 40, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LatencyHistogram, PercentilesStayWithinOneBucketOfTheExactValues) {
  std::mt19937_64 random(7);
  std::lognormal_distribution<double> latency(6.5, 1.0);  // around 700 us, a long tail
  std::vector<std::int64_t> values;
  LatencyHistogram histogram;
  for (int i = 0; i < 20000; ++i) {
    values.push_back(static_cast<std::int64_t>(latency(random)));
    histogram.add(values.back());
  }
  std::sort(values.begin(), values.end());
  for (double p : {0.5, 0.9, 0.99}) {
    // Nearest rank: 0.5 of 20000 values is rank 10000, index 9999.
    const auto exact = values[static_cast<std::size_t>(std::ceil(p * values.size())) - 1];
    const auto reported = histogram.percentile(p);
    EXPECT_LE(reported, exact) << p;
    // The report may fall short by 1/64 and one more: an exact 6400 allows 6299 to 6400.
    EXPECT_GE(reported, exact - exact / 64 - 1) << p;
  }
  EXPECT_EQ(histogram.max(), values.back());
  EXPECT_EQ(histogram.count(), values.size());
}

TEST(LatencyHistogram, SmallAndNegativeValuesAreExact) {
  LatencyHistogram histogram;
  EXPECT_EQ(histogram.percentile(0.5), 0);
  // Sorted after the clamp: 0, 3, 3, 5, 127; 0.5 of five values rounds up to the third.
  for (std::int64_t v : {-20, 3, 3, 5, 127}) histogram.add(v);
  EXPECT_EQ(histogram.percentile(0.2), 0);  // the negative one, clamped
  EXPECT_EQ(histogram.percentile(0.5), 3);
  EXPECT_EQ(histogram.percentile(0.8), 5);
  EXPECT_EQ(histogram.percentile(1.0), 127);
}

}  // namespace
}  // namespace vantrel_tools
