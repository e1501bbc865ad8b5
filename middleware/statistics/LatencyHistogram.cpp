/*
 * Counts durations in log-spaced buckets and turns the counts into percentiles. record() maps a
 * duration to its bucket with bucketOf(); snapshot() copies out the non-empty buckets in ascending
 * order, labelled by upperBoundOf(), and percentile() and difference() rely on that order.
 * Percentiles are computed from the copied list, so each live bucket is read once per snapshot.
 */
#include "middleware/statistics/LatencyHistogram.h"

#include <cmath>

namespace RTC {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

void fillPercentiles(LatencyStats& stats) {
  stats.p50_ns = LatencyHistogram::percentile(stats.buckets, 0.50, stats.max_ns);
  stats.p90_ns = LatencyHistogram::percentile(stats.buckets, 0.90, stats.max_ns);
  stats.p99_ns = LatencyHistogram::percentile(stats.buckets, 0.99, stats.max_ns);
}

}  // namespace

std::size_t LatencyHistogram::bucketOf(std::uint64_t durationNs) noexcept {
  // Values 0 to 7 get a bucket each, which also keeps zero away from __builtin_clzll, whose result
  // is undefined for it.
  if (durationNs < kSubBuckets) return static_cast<std::size_t>(durationNs);
  const int bit = 63 - __builtin_clzll(durationNs);
  if (bit > kTopBit) return kBucketCount - 1;
  // The three bits below the leading one pick the sub-bucket: 1000 has bit 9 and sub 7, and lands
  // in bucket (9 - 3 + 1) * 8 + 7 = 63.
  const std::uint64_t sub = (durationNs >> (bit - kSubBucketBits)) & (kSubBuckets - 1);
  return static_cast<std::size_t>(bit - kSubBucketBits + 1) * kSubBuckets + static_cast<std::size_t>(sub);
}

std::uint64_t LatencyHistogram::upperBoundOf(std::size_t bucket) noexcept {
  if (bucket < kSubBuckets) return bucket + 1;
  // Inverts bucketOf(): bucket 63 gives bit 9 and sub 7, so the bound is 16 << 6 = 1024.
  const int bit = static_cast<int>(bucket / kSubBuckets) + kSubBucketBits - 1;
  const std::uint64_t sub = bucket % kSubBuckets;
  return (kSubBuckets + sub + 1) << (bit - kSubBucketBits);
}

void LatencyHistogram::record(std::int64_t durationNs) noexcept {
  const std::uint64_t ns = durationNs > 0 ? static_cast<std::uint64_t>(durationNs) : 0;
  buckets_[bucketOf(ns)].fetch_add(1, kRelaxed);
  sumNs_.fetch_add(ns, kRelaxed);
  std::uint64_t seen = maxNs_.load(kRelaxed);
  // A failed exchange reloads seen, so the loop ends once another thread has stored a maximum at
  // least as large.
  while (ns > seen && !maxNs_.compare_exchange_weak(seen, ns, kRelaxed)) {
  }
}

std::uint64_t LatencyHistogram::count() const noexcept {
  std::uint64_t total = 0;
  for (const auto& bucket : buckets_) total += bucket.load(kRelaxed);
  return total;
}

void LatencyHistogram::snapshot(LatencyStats& into) const {
  CORBA::ULong used = 0;
  // Counting and filling both use this copy; rereading the atomics could find more non-empty
  // buckets than length(used) made room for.
  std::array<std::uint64_t, kBucketCount> counts;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < kBucketCount; ++i) {
    counts[i] = buckets_[i].load(kRelaxed);
    total += counts[i];
    if (counts[i] != 0) ++used;
  }
  into.buckets.length(used);
  CORBA::ULong next = 0;
  for (std::size_t i = 0; i < kBucketCount; ++i) {
    if (counts[i] == 0) continue;
    into.buckets[next].upper_ns = upperBoundOf(i);
    into.buckets[next].count = counts[i];
    ++next;
  }
  into.count = total;
  into.sum_ns = sumNs();
  into.max_ns = maxNs();
  fillPercentiles(into);
}

std::uint64_t LatencyHistogram::percentile(const HistogramBucketList& buckets, double q,
                                           std::uint64_t maxNs) {
  std::uint64_t total = 0;
  for (CORBA::ULong i = 0; i < buckets.length(); ++i) total += buckets[i].count;
  if (total == 0) return 0;
  // The rank of the sample that the quantile names, 1-based: ceil(q * total), at least 1.
  const double wanted = std::ceil(q * static_cast<double>(total));
  // With q = 0.99 and 10 samples, ceil(9.9) gives rank 10, the largest sample.
  const std::uint64_t rank = wanted < 1.0 ? 1 : static_cast<std::uint64_t>(wanted);
  std::uint64_t seen = 0;
  for (CORBA::ULong i = 0; i < buckets.length(); ++i) {
    seen += buckets[i].count;
    if (seen >= rank) {
      const std::uint64_t highest = buckets[i].upper_ns - 1;
      return maxNs != 0 && highest > maxNs ? maxNs : highest;
    }
  }
  return maxNs;
}

LatencyStats LatencyHistogram::difference(const LatencyStats& later, const LatencyStats& earlier) {
  LatencyStats result;
  result.count = later.count >= earlier.count ? later.count - earlier.count : 0;
  result.sum_ns = later.sum_ns >= earlier.sum_ns ? later.sum_ns - earlier.sum_ns : 0;
  result.max_ns = later.max_ns;
  CORBA::ULong used = 0;
  result.buckets.length(later.buckets.length());
  CORBA::ULong e = 0;
  // Both lists ascend by bound, so e only moves forward. Bounds and counts {8: 5, 16: 3} less {8:
  // 5} leave {16: 3}.
  for (CORBA::ULong l = 0; l < later.buckets.length(); ++l) {
    const std::uint64_t bound = later.buckets[l].upper_ns;
    while (e < earlier.buckets.length() && earlier.buckets[e].upper_ns < bound) ++e;
    std::uint64_t count = later.buckets[l].count;
    if (e < earlier.buckets.length() && earlier.buckets[e].upper_ns == bound) {
      count = count >= earlier.buckets[e].count ? count - earlier.buckets[e].count : 0;
    }
    if (count == 0) continue;
    result.buckets[used].upper_ns = bound;
    result.buckets[used].count = count;
    ++used;
  }
  // Drops the unused tail before fillPercentiles() walks the list.
  result.buckets.length(used);
  fillPercentiles(result);
  return result;
}

}  // namespace RTC
