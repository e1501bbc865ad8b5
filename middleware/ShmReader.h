#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "middleware/ConnectorStatistics.h"
#include "middleware/ShmRing.h"
#include "middleware/ShmSegment.h"

namespace RTC {

// The reading end of one shared-memory connector: the segment it made, its ring, and the thread
// that waits on the ring and hands each sample to the in-port by `deliver`, the way a put would.
// The thread wakes at least every kWatchNs to see whether the writer is still there: once a writer
// that attached has gone (killed, crashed, or let go), the connector's statistics record it as a
// communication failure, so its health says so, and the thread goes on waiting for nothing.
//
// Owner: the in-port's shared-memory provider; it starts the thread by create() and stops and
// joins it by stop() or the destructor. The statistics are written by that thread and read by any.
class ShmReader {
 public:
  // Stores one sample (payloadBytes of it) and says whether the port took it: stored or refused.
  using Deliver = std::function<ShmRing::Answer(const void* payload)>;

  static constexpr std::int64_t kWatchNs = 50'000'000;

  // A reader with its segment in `dir` (the private socket directory); null with `reason` when the
  // segment cannot be made.
  static std::unique_ptr<ShmReader> create(const std::string& dir, std::uint32_t slots,
                                           std::uint32_t payloadBytes, std::uint64_t typeTag, Deliver deliver,
                                           std::string& reason);
  ~ShmReader();
  ShmReader(const ShmReader&) = delete;
  ShmReader& operator=(const ShmReader&) = delete;

  // Idempotent; after it returns `deliver` is not called again.
  void stop();

  const std::string& path() const { return segment_.path(); }
  std::uint32_t slots() const { return slots_; }
  const ConnectorStatistics& statistics() const { return statistics_; }
  // Samples the writer overwrote in the ring before this reader came to them.
  std::uint64_t lapped() const { return lapped_.load(std::memory_order_relaxed); }
  bool writerGone() const { return writerGone_.load(std::memory_order_acquire); }

 private:
  ShmReader(Deliver deliver, std::uint32_t slots) : deliver_(std::move(deliver)), slots_(slots) {}
  void run();

  const Deliver deliver_;
  const std::uint32_t slots_;
  ShmSegment segment_;
  ShmRing ring_;
  ConnectorStatistics statistics_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> writerGone_{false};
  std::atomic<std::uint64_t> lapped_{0};
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace RTC
