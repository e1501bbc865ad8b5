#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "middleware/LatencyHistogram.h"

namespace vantrel_tools {

// What a receiver saw so far.
struct StatsSnapshot {
  std::uint64_t received = 0;
  std::uint64_t gaps = 0;        // sequence numbers between the lowest and highest seen, never seen
  std::uint64_t duplicates = 0;  // samples whose sequence number had been seen already
  std::uint64_t reordered = 0;   // samples that arrived after a higher sequence number
  // Percentiles from the middleware's histogram, the one the components' own counters use: the top
  // of the bucket that holds each, so at most 1/8 above the true value; the maximum is exact.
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
// whose number was seen counts as a duplicate.
//
// Threads: add() and snapshot() from any thread; one mutex guards everything.
class SampleStats {
 public:
  using Clock = std::chrono::steady_clock;

  void add(std::int64_t sequence, std::int64_t latencyUs, Clock::time_point arrival = Clock::now());
  StatsSnapshot snapshot() const;

 private:
  // Beyond this jump, missing numbers are only counted, not remembered.
  static constexpr std::int64_t kMaxTrackedJump = 1 << 20;

  void markMissing(std::int64_t from, std::int64_t to);  // [from, to)

  mutable std::mutex mutex_;
  std::uint64_t received_ = 0;
  std::uint64_t duplicates_ = 0;
  std::uint64_t reordered_ = 0;
  std::uint64_t untrackedGaps_ = 0;
  std::optional<std::int64_t> lowest_;
  std::int64_t highest_ = 0;
  std::unordered_set<std::int64_t> missing_;
  RTC::LatencyHistogram latency_;  // nanoseconds
  Clock::time_point first_{};
  Clock::time_point last_{};
};

}  // namespace vantrel_tools
