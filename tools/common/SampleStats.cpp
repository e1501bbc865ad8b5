/*
 * Sorts each stamped arrival by its sequence number into new highest, new lowest, gap filler,
 * repeat or duplicate, and keeps the totals under one mutex. add() moves the bounds and the set of
 * missing numbers together; snapshot() derives gaps, rate and microseconds from them.
 */
#include "tools/common/SampleStats.h"

namespace vantrel::tools {

void SampleStats::markMissing(std::int64_t from, std::int64_t to) {
  // Bounds what one jump can add to the set, which would otherwise take an entry per skipped
  // number.
  if (to - from > kMaxTrackedJump) {
    untrackedGaps_ += static_cast<std::uint64_t>(to - from);
    return;
  }
  for (std::int64_t n = from; n < to; ++n) missing_.insert(n);
}

void SampleStats::add(std::int64_t sequence, std::int64_t latencyUs, Clock::time_point arrival, Path path) {
  RTC::MutexLock lock(mutex_);
  bool first = true;
  if (!lowest_) {
    lowest_ = sequence;
    highest_ = sequence;
  } else if (sequence > highest_) {
    // Going from 5 to 9 marks 6, 7 and 8; going from 5 to 6 gives an empty range.
    markMissing(highest_ + 1, sequence);
    highest_ = sequence;
  } else if (sequence < *lowest_) {
    // Arrived after a later one that happened to come first.
    ++reordered_;
    markMissing(sequence + 1, *lowest_);
    lowest_ = sequence;
  } else if (missing_.erase(sequence) == 1) {
    ++reordered_;
  } else if (path == Path::Pulled) {
    ++repeats_;
    // Leaves before received_ and the arrival times change, so fetching an old sample again does
    // not raise the rate.
    return;
  } else {
    ++duplicates_;
    first = false;
  }
  if (received_ == 0) first_ = arrival;
  last_ = arrival;
  ++received_;
  if (first) latency_.record(latencyUs * 1000);
}

void SampleStats::addUnstamped() {
  RTC::MutexLock lock(mutex_);
  ++unstamped_;
}

StatsSnapshot SampleStats::snapshot() const {
  RTC::MutexLock lock(mutex_);
  StatsSnapshot s;
  s.received = received_;
  s.gaps = missing_.size() + untrackedGaps_;
  s.duplicates = duplicates_;
  s.reordered = reordered_;
  s.repeats = repeats_;
  s.unstamped = unstamped_;
  RTC::LatencyStats latency;
  latency_.snapshot(latency);
  s.p50Us = static_cast<std::int64_t>(latency.p50_ns / 1000);
  s.p90Us = static_cast<std::int64_t>(latency.p90_ns / 1000);
  s.p99Us = static_cast<std::int64_t>(latency.p99_ns / 1000);
  s.maxUs = static_cast<std::int64_t>(latency.max_ns / 1000);
  s.seconds = std::chrono::duration<double>(last_ - first_).count();
  // n arrivals span n - 1 intervals: 11 samples over 1 s give 10 Hz.
  s.rateHz = received_ >= 2 && s.seconds > 0 ? static_cast<double>(received_ - 1) / s.seconds : 0.0;
  return s;
}

}  // namespace vantrel::tools
