/*
 * Counts latencies in buckets whose width grows with the value. Adding maps a value to an index,
 * and a percentile walks the counts from the bottom and maps the index it stops at back to a
 * value, so indexOf and lowerBoundOf must stay exact inverses.
 */
#include "tools/common/LatencyHistogram.h"

#include <algorithm>
#include <cmath>

namespace vantrel_tools {
namespace {

constexpr int kSubBits = 6;                                // 64 buckets per power of two
constexpr std::int64_t kExactLimit = 1 << (kSubBits + 1);  // 128: below, one bucket per microsecond
constexpr int kMaxExponent = 62;

}  // namespace

// 128 exact buckets plus 56 powers of two (exponents 7 to 62) of 64 each: 3712.
LatencyHistogram::LatencyHistogram()
    : buckets_(static_cast<std::size_t>(kExactLimit + (kMaxExponent - kSubBits) * (1 << kSubBits)), 0) {}

// Needs a value of at least 0, which add() ensures. For 300 the exponent is 8 and sub is (300 >>
// 2) & 63 = 11, giving 128 + 64 + 11 = 203; lowerBoundOf(203) returns 300, which also stands for
// 301 to 303.
std::size_t LatencyHistogram::indexOf(std::int64_t micros) {
  if (micros < kExactLimit) return static_cast<std::size_t>(micros);
  int exponent = 63 - __builtin_clzll(static_cast<unsigned long long>(micros));  // >= kSubBits + 1
  const std::int64_t sub = (micros >> (exponent - kSubBits)) & ((1 << kSubBits) - 1);
  return static_cast<std::size_t>(kExactLimit + (exponent - kSubBits - 1) * (1 << kSubBits) + sub);
}

std::int64_t LatencyHistogram::lowerBoundOf(std::size_t index) {
  if (index < static_cast<std::size_t>(kExactLimit)) return static_cast<std::int64_t>(index);
  const std::size_t rest = index - static_cast<std::size_t>(kExactLimit);
  const int exponent = static_cast<int>(rest >> kSubBits) + kSubBits + 1;
  const std::int64_t sub = static_cast<std::int64_t>(rest & ((1u << kSubBits) - 1));
  return (std::int64_t{1} << exponent) + (sub << (exponent - kSubBits));
}

void LatencyHistogram::add(std::int64_t micros) {
  micros = std::max<std::int64_t>(micros, 0);
  const std::size_t index = std::min(indexOf(micros), buckets_.size() - 1);
  ++buckets_[index];
  ++count_;
  max_ = std::max(max_, micros);
}

void LatencyHistogram::clear() {
  std::fill(buckets_.begin(), buckets_.end(), 0);
  count_ = 0;
  max_ = 0;
}

std::int64_t LatencyHistogram::percentile(double p) const {
  if (count_ == 0) return 0;
  p = std::clamp(p, 0.0, 1.0);
  // At least 1, or p = 0 would stop at the first bucket even when it is empty.
  const auto wanted =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(count_))));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    seen += buckets_[i];
    // A bucket's lower bound never exceeds the values in it, but keep the report within the maximum.
    if (seen >= wanted) return std::min(lowerBoundOf(i), max_);
  }
  return max_;
}

}  // namespace vantrel_tools
