/*
 * Estimates a quantile by finding the bucket that holds its rank and interpolating linearly inside
 * it.
 */
#include "tools/common/InterpolatedPercentile.h"

#include <algorithm>
#include <cmath>

#include "middleware/statistics/LatencyHistogram.h"

namespace vantrel::tools {

double interpolatedPercentileNs(const RTC::HistogramBucketList& buckets, double q, std::uint64_t maxNs) {
  std::uint64_t total = 0;
  for (CORBA::ULong i = 0; i < buckets.length(); ++i) total += buckets[i].count;
  if (total == 0) return 0;
  // The rank of the quantile among `total` values, counted from 1, as a fraction.
  const double rank = std::clamp(q, 0.0, 1.0) * static_cast<double>(total);
  // With two buckets of 2 values each and q = 0.75, the rank is 3: the second bucket is chosen
  // with below = 2, and within = (3 - 2) / 2 = 0.5 gives its midpoint.
  std::uint64_t below = 0;
  for (CORBA::ULong i = 0; i < buckets.length(); ++i) {
    const std::uint64_t count = buckets[i].count;
    if (count == 0) continue;
    if (static_cast<double>(below + count) >= rank || i + 1 == buckets.length()) {
      const std::uint64_t upper = buckets[i].upper_ns;
      // upper_ns is exclusive, so upper - 1 lies inside the bucket; its lower bound is the upper
      // bound of the one before.
      const std::size_t bucket = RTC::LatencyHistogram::bucketOf(upper > 0 ? upper - 1 : 0);
      const std::uint64_t lower = bucket == 0 ? 0 : RTC::LatencyHistogram::upperBoundOf(bucket - 1);
      const double within =
          std::clamp((rank - static_cast<double>(below)) / static_cast<double>(count), 0.0, 1.0);
      const double value = static_cast<double>(lower) + within * static_cast<double>(upper - lower);
      // A maxNs of 0 means no cap.
      return maxNs > 0 ? std::min(value, static_cast<double>(maxNs)) : value;
    }
    below += count;
  }
  return 0;
}

}  // namespace vantrel::tools
