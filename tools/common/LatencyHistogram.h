#pragma once

#include <cstdint>
#include <vector>

namespace vantrel_tools {

// Latencies in microseconds, kept as counts in buckets so a run of any length takes fixed memory.
// Values below 128 us are exact; above, each power of two is split into 64 buckets, so a reported
// percentile is at most 1/64 (1.6 %) below the true value. The maximum is kept exactly.
//
// Not thread-safe: the owner locks (SampleStats does).
class LatencyHistogram {
 public:
  LatencyHistogram();

  // A negative latency (clocks of two machines that disagree) counts as 0.
  void add(std::int64_t micros);
  void clear();

  std::uint64_t count() const { return count_; }
  std::int64_t max() const { return max_; }
  // The smallest recorded bucket value v with at least fraction p of the samples at or below v;
  // 0 when empty. p in [0, 1].
  std::int64_t percentile(double p) const;

 private:
  static std::size_t indexOf(std::int64_t micros);
  static std::int64_t lowerBoundOf(std::size_t index);

  std::vector<std::uint64_t> buckets_;
  std::uint64_t count_ = 0;
  std::int64_t max_ = 0;
};

}  // namespace vantrel_tools
