#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "middleware/base/Mutex.h"
#include "middleware/statistics/LatencyHistogram.h"

namespace vantrel::tools {

// What a receiver saw so far.
struct StatsSnapshot {
  std::uint64_t received = 0;    // every arrival but repeats and unstamped ones
  std::uint64_t gaps = 0;        // sequence numbers between the lowest and highest seen, never seen
  std::uint64_t duplicates = 0;  // pushed samples whose sequence number had been seen already
  std::uint64_t reordered = 0;   // samples that arrived after a higher sequence number
  std::uint64_t repeats = 0;     // pulled samples seen before: the peer had nothing newer
  std::uint64_t unstamped = 0;   // samples with stamp 0 (a pulled out-port never written): not counted above
  // Latency of first arrivals only. Percentiles from the middleware's histogram, the one the components' own
  // counters use: the top of the bucket that holds each, so at most 1/8 above the true value; the maximum is
  // exact.
  std::int64_t p50Us = 0;
  std::int64_t p90Us = 0;
  std::int64_t p99Us = 0;
  std::int64_t maxUs = 0;
  double seconds = 0;  // first to last arrival
  double rateHz = 0;   // (received - 1) / seconds; 0 below two samples
};

// Counts samples by their sequence number and records their latency.
//
// A sample whose number is above every number seen so far marks the numbers it skipped as missing
// (gaps); one that arrives later with a missing number fills that gap and counts as reordered; one
// whose number was seen counts as a duplicate when it was pushed, and as a repeat when it was
// pulled: a pull fetches the peer's newest sample whether it is new or not, so a repeat is no fault.
// Neither a duplicate nor a repeat adds to the latency, which a first arrival alone measures
// (a repeat's stamp is as old as the first fetch).
//
// Threads: add() and snapshot() from any thread; one mutex guards everything.
class SampleStats {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Path { Pushed, Pulled };

  void add(std::int64_t sequence, std::int64_t latencyUs, Clock::time_point arrival = Clock::now(),
           Path path = Path::Pushed);
  void addUnstamped();
  StatsSnapshot snapshot() const;

 private:
  // Beyond this jump, missing numbers are only counted, not remembered.
  static constexpr std::int64_t kMaxTrackedJump = 1 << 20;

  void markMissing(std::int64_t from, std::int64_t to) VANTREL_REQUIRES(mutex_);  // [from, to)

  mutable RTC::Mutex mutex_;
  std::uint64_t received_ VANTREL_GUARDED_BY(mutex_) = 0;
  std::uint64_t duplicates_ VANTREL_GUARDED_BY(mutex_) = 0;
  std::uint64_t reordered_ VANTREL_GUARDED_BY(mutex_) = 0;
  std::uint64_t repeats_ VANTREL_GUARDED_BY(mutex_) = 0;
  std::uint64_t unstamped_ VANTREL_GUARDED_BY(mutex_) = 0;
  std::uint64_t untrackedGaps_ VANTREL_GUARDED_BY(mutex_) = 0;
  std::optional<std::int64_t> lowest_ VANTREL_GUARDED_BY(mutex_);
  std::int64_t highest_ VANTREL_GUARDED_BY(mutex_) = 0;
  std::unordered_set<std::int64_t> missing_ VANTREL_GUARDED_BY(mutex_);
  RTC::LatencyHistogram latency_ VANTREL_GUARDED_BY(mutex_);  // nanoseconds
  Clock::time_point first_ VANTREL_GUARDED_BY(mutex_);
  Clock::time_point last_ VANTREL_GUARDED_BY(mutex_);
};

}  // namespace vantrel::tools
