#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/e2e/SinkRecord.h"
#include "bench/e2e/Source.h"

namespace bench {

// Latency order statistics in microseconds (nearest rank).
struct Percentiles {
  std::uint64_t count = 0;
  double p50 = 0;
  double p90 = 0;
  double p99 = 0;
  double max = 0;
};

// Sorts `ns` in place.
Percentiles percentiles(std::vector<std::int64_t>& ns);

// What the sinks of one trial recorded, set against what the source sent.
struct TrialStats {
  SendResult send;
  std::uint32_t sinks = 0;
  std::uint64_t deliveries = 0;  // distinct (sample, sink) pairs that arrived
  std::uint64_t lost = 0;        // (sample, sink) pairs that never arrived
  std::uint64_t lostAtHub = 0;   // samples that reached no sink: dropped before the fan-out
  std::uint64_t duplicates = 0;  // arrivals beyond the first of a pair
  std::uint64_t stale = 0;       // arrivals from an earlier trial
  Percentiles each;              // stamp to each sink, every delivered pair
  Percentiles last;              // stamp to the last sink, samples that reached every sink
  std::vector<double> sinkP50;   // per sink, in the order of `sinks`
  std::vector<double> sinkP99;
};

// Waits until each of `sinks` has `expected` arrivals, or arrivals stop for `quiet`, at most `limit`.
void awaitQuiet(const SinkRecord& record, const std::vector<std::uint32_t>& sinks, std::uint64_t expected,
                std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

TrialStats evaluate(const SinkRecord& record, const std::vector<std::uint32_t>& sinks,
                    const SendResult& send);

// Writes one line per (sample, sink) of the trial to `path`: "SEQUENCE SINK LATENCY_US", the
// latency -1 for a pair that never arrived. A sample's sequence number is its send slot, so late
// samples that come in a rhythm (a timer somewhere) show as evenly spaced numbers. False when the
// file cannot be written.
bool writeLatencies(const SinkRecord& record, const std::vector<std::uint32_t>& sinks, const SendResult& send,
                    const std::string& path);

}  // namespace bench
