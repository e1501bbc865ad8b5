#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace bench {

// Counters of one sink; one cache line, so sinks in different threads never share a line.
struct alignas(64) SinkCounters {
  std::atomic<std::uint64_t> received;    // arrivals of the current epoch, duplicates included
  std::atomic<std::uint64_t> stale;       // arrivals stamped with another epoch (late from a trial before)
  std::atomic<std::uint64_t> outOfRange;  // sequence numbers at or beyond the capacity
};

// What every sink records for every sample it receives, in memory shared by the driver and the sink
// processes: a memfd that the driver creates and the sink processes inherit across exec. A sink
// writes only its own block; the driver reads it once a trial has gone quiet and clears it before
// the next one. Recording is a few stores into preallocated arrays, so the sinks' own cost stays
// off the measurement.
//
// A sample carries its sequence number in `x` and the trial's epoch in `y`; the epoch keeps a
// straggler from an earlier trial (a frozen sink woken up, a late retry) out of the current one.
class SinkRecord {
 public:
  // Driver side: a new zeroed region for `sinks` sinks of `capacity` samples each. Throws
  // std::runtime_error when the memory cannot be had.
  static SinkRecord create(std::uint32_t sinks, std::uint32_t capacity);
  // Sink side: maps a region made by create() in an ancestor process.
  static SinkRecord attach(int fd);

  SinkRecord(SinkRecord&& other) noexcept;
  SinkRecord& operator=(SinkRecord&&) = delete;
  SinkRecord(const SinkRecord&) = delete;
  ~SinkRecord();

  int fd() const { return fd_; }
  std::uint32_t sinkCount() const;
  std::uint32_t capacity() const;

  // Called by a sink servant for every valid sample, from any ORB thread.
  void record(std::uint32_t sink, std::uint64_t seq, std::uint32_t sampleEpoch, std::int64_t latencyNs);

  // Driver side, between trials: starts a new epoch (stragglers become stale) and clears the first
  // `used` slots of every sink. Returns the new epoch.
  std::uint32_t beginEpoch(std::uint64_t used);
  std::uint32_t epoch() const;

  SinkCounters& counters(std::uint32_t sink) const;
  // Latency in ns of each sequence number; valid where count() is non-zero.
  const std::int64_t* latency(std::uint32_t sink) const;
  const std::uint32_t* count(std::uint32_t sink) const;

 private:
  struct Header;
  SinkRecord(int fd, void* base, std::size_t bytes);
  Header& header() const;
  unsigned char* block(std::uint32_t sink) const;
  static std::size_t blockBytes(std::uint32_t capacity);

  int fd_;
  void* base_;
  std::size_t bytes_;
};

}  // namespace bench
