#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "middleware/port/ShmRing.h"
#include "middleware/port/ShmSegment.h"
#include "middleware/statistics/ConnectorStatistics.h"

namespace RTC {

// The reading end of one shared-memory connector: the segment it made, its ring, and the thread
// that waits on the ring and hands each sample to the in-port by `deliver`, the way a put would.
// The thread wakes at least every kWatchNs to see whether the writer is still there: once a writer
// that attached has gone (killed, crashed, or let go), the connector's statistics record it as a
// communication failure, so its health says so, and the thread goes on waiting for nothing.
//
// An offer (a connector that asked for CORBA_Any, which the writer may take this road for) that no
// writer attached to within kAttachNs was declined: the thread then removes the segment's name and
// ends, so a connector that stayed on CORBA costs no thread and no file.
//
// Owner: the in-port's shared-memory provider; it starts the thread by create() and stops and
// joins it by stop() or the destructor. The statistics are written by that thread and read by any.
class ShmReader {
 public:
  // Stores one sample (payloadBytes of it) and says whether the port took it: stored or refused.
  using Deliver = std::function<ShmRing::Answer(const void* payload)>;

  static constexpr std::int64_t kWatchNs = 50'000'000;
  static constexpr std::int64_t kAttachNs = 10'000'000'000;

  // A reader with its segment in `dir` (the private socket directory), a random token, and, for an
  // offer, the bound on the writer's attaching; null with `reason` when the segment cannot be made.
  static std::unique_ptr<ShmReader> create(const std::string& dir, std::uint32_t slots,
                                           std::uint32_t payloadBytes, std::uint64_t typeTag, bool offer,
                                           Deliver deliver, std::string& reason);
  ~ShmReader();
  ShmReader(const ShmReader&) = delete;
  ShmReader& operator=(const ShmReader&) = delete;

  // Idempotent; after it returns `deliver` is not called again.
  void stop();

  const std::string& path() const { return segment_.path(); }
  std::uint64_t token() const { return token_; }
  // Whether a writer ever attached: an offer without one is no connector of this road.
  bool writerAttached() const { return ring_.writerAttached(); }
  std::uint32_t slots() const { return slots_; }
  const ConnectorStatistics& statistics() const { return statistics_; }
  // Samples the writer overwrote in the ring before this reader came to them.
  std::uint64_t lapped() const { return lapped_.load(std::memory_order_relaxed); }
  bool writerGone() const { return writerGone_.load(std::memory_order_acquire); }

 private:
  ShmReader(Deliver deliver, std::uint32_t slots, bool offer)
      : deliver_(std::move(deliver)), slots_(slots), offer_(offer) {}
  void run();

  const Deliver deliver_;
  const std::uint32_t slots_;
  const bool offer_;
  std::uint64_t token_ = 0;
  ShmSegment segment_;
  ShmRing ring_;
  ConnectorStatistics statistics_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> writerGone_{false};
  std::atomic<std::uint64_t> lapped_{0};
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace RTC
