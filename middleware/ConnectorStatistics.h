#pragma once

#include <omniORB4/CORBA.h>

#include <atomic>
#include <cstdint>

#include "Statistics.hh"
#include "middleware/LatencyHistogram.h"
#include "middleware/StatisticsClock.h"

namespace RTC {

// The live counters of one connector, kept by the side that makes its remote calls: a push
// connector's publisher (for its consumer's put) or a pull connector (for its consumer's get).
// Their snapshot travels as RTC::ConnectorStats (Statistics.idl), which says what each counter
// means for push and for pull.
//
// Threads: every method may run in any thread, several at once. Each counter is an atomic:
// recording takes no lock and allocates nothing, and a counter never loses an update; a snapshot
// taken while calls complete may combine counters from slightly different instants, but never
// shows an outcome without the write that asked for it (Flush, New, pull). The written
// counter sits on a cache line of its own, since the writer's thread updates it while a
// publisher's thread updates the rest.
class ConnectorStatistics {
 public:
  // A delivery this recent makes a connector FLOWING.
  static constexpr std::int64_t kFlowingWindowNs = 2'000'000'000;

  ConnectorStatistics() = default;
  ConnectorStatistics(const ConnectorStatistics&) = delete;
  ConnectorStatistics& operator=(const ConnectorStatistics&) = delete;

  // A sample was written to the port (push) or the component asked for a fetch (pull).
  void countWritten() noexcept { written_.fetch_add(1, std::memory_order_relaxed); }
  // A send found nothing new to send; no call was made.
  void countSkipped() noexcept { skipped_.fetch_add(1, std::memory_order_release); }
  // A call that ended at `endSteadyNs` after `latencyNs` delivered its sample.
  void recordSent(std::int64_t endSteadyNs, std::int64_t latencyNs) noexcept;
  // A send that failed at `endSteadyNs`; `latencyNs` < 0 when no call was made (there was no peer).
  // `error` and `detail` must be strings of static storage (an exception's repository id and its
  // minor code's name, or literals): they are kept by pointer. `detail` may be null.
  void recordFailure(FailureKind kind, const char* error, const char* detail, std::int64_t endSteadyNs,
                     std::int64_t latencyNs) noexcept;

  std::uint64_t written() const noexcept { return written_.load(std::memory_order_relaxed); }
  std::uint64_t sent() const noexcept;
  std::uint64_t skipped() const noexcept;
  std::uint64_t failed(FailureKind kind) const noexcept;
  std::int64_t lastSentSteadyNs() const noexcept { return lastSentNs_.load(std::memory_order_relaxed); }
  const LatencyHistogram& latency() const noexcept { return latency_; }

  // Fills the counters, latency and health of `into`, judged at `now`; leaves the connector's id,
  // name and types to the caller.
  void snapshot(const ClockReading& now, ConnectorStats& into) const;

 private:
  static constexpr std::size_t kKinds = FAILURE_OTHER + 1;

  alignas(64) std::atomic<std::uint64_t> written_{0};
  alignas(64) std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> skipped_{0};
  std::atomic<std::uint64_t> failed_[kKinds] = {};
  std::atomic<std::int64_t> lastSentNs_{0};
  std::atomic<std::uint64_t> consecutiveFailures_{0};
  std::atomic<std::int64_t> failingSinceNs_{0};
  std::atomic<std::int64_t> lastErrorNs_{0};
  std::atomic<int> lastErrorKind_{FAILURE_NONE};
  std::atomic<const char*> lastError_{nullptr};
  std::atomic<const char*> lastErrorDetail_{nullptr};
  LatencyHistogram latency_;
};

// The kind of failure that an exception raised by a remote call stands for.
FailureKind classifyFailure(const CORBA::Exception& e) noexcept;

const char* toString(FailureKind kind);      // "none", "timeout", "transient", "comm_failure", "other"
const char* toString(ConnectorState state);  // "idle", "flowing", "failing"

// Times one remote call of a consumer and records how it ended. Does nothing, and reads no clock,
// without statistics. Use: construct right before the call, then exactly one of succeeded() or
// failed() once it returned or raised. Never throws.
class CallRecorder {
 public:
  explicit CallRecorder(ConnectorStatistics* statistics) noexcept
      : statistics_(statistics), beginNs_(statistics != nullptr ? steadyNowNs() : 0) {}

  void succeeded() noexcept {
    if (statistics_ == nullptr) return;
    const std::int64_t end = steadyNowNs();
    statistics_->recordSent(end, end - beginNs_);
  }
  void failed(const CORBA::Exception& e) noexcept;
  // `what` of static storage, as for ConnectorStatistics::recordFailure.
  void failed(FailureKind kind, const char* what) noexcept;

 private:
  ConnectorStatistics* const statistics_;
  const std::int64_t beginNs_;
};

}  // namespace RTC
