#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Statistics.hh"

namespace RTC {

// A histogram of durations with fixed buckets: eight per power of two of nanoseconds, so a bucket
// is at most 1/8 of its values wide, from 1 ns to about 137 s (longer durations share the last
// bucket; the maximum stays exact). Recording is three relaxed atomic updates, with no lock and no
// allocation, from any number of threads at once. Readers see each bucket whole but the buckets not
// as one instant: a snapshot taken during recording may miss the newest few samples.
class LatencyHistogram {
 public:
  static constexpr int kSubBucketBits = 3;
  static constexpr std::size_t kSubBuckets = std::size_t{1} << kSubBucketBits;
  // The highest power of two (bit index) with buckets of its own.
  static constexpr int kTopBit = 36;
  static constexpr std::size_t kBucketCount = (kTopBit - kSubBucketBits + 2) * kSubBuckets;

  LatencyHistogram() = default;
  LatencyHistogram(const LatencyHistogram&) = delete;
  LatencyHistogram& operator=(const LatencyHistogram&) = delete;

  // A negative duration (a clock read out of order) counts as 0.
  void record(std::int64_t durationNs) noexcept;

  // The bucket that a duration falls in, and a bucket's exclusive upper bound.
  static std::size_t bucketOf(std::uint64_t durationNs) noexcept;
  static std::uint64_t upperBoundOf(std::size_t bucket) noexcept;

  std::uint64_t count() const noexcept;
  std::uint64_t sumNs() const noexcept { return sumNs_.load(std::memory_order_relaxed); }
  std::uint64_t maxNs() const noexcept { return maxNs_.load(std::memory_order_relaxed); }

  // Every field of `into`, percentiles included.
  void snapshot(LatencyStats& into) const;

  // The q-quantile (0 < q <= 1) of a bucket list as snapshot() gives it: the highest value of the
  // bucket that holds it, capped at maxNs. 0 for an empty list. Works on the difference of two
  // snapshots too (see difference()).
  static std::uint64_t percentile(const HistogramBucketList& buckets, double q, std::uint64_t maxNs);
  // What was recorded between two snapshots of one histogram: counts, sum and buckets subtracted,
  // percentiles recomputed. The interval's maximum is unknown; `later`'s stands in for it.
  static LatencyStats difference(const LatencyStats& later, const LatencyStats& earlier);

 private:
  std::array<std::atomic<std::uint64_t>, kBucketCount> buckets_{};
  std::atomic<std::uint64_t> sumNs_{0};
  std::atomic<std::uint64_t> maxNs_{0};
};

}  // namespace RTC
