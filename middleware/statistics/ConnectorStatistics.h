#pragma once

#include <omniORB4/CORBA.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "Statistics.hh"
#include "middleware/base/Mutex.h"
#include "middleware/base/StatisticsClock.h"
#include "middleware/statistics/ConnectorBackoff.h"
#include "middleware/statistics/LatencyHistogram.h"
#include "middleware/statistics/SampleTally.h"

namespace RTC {

// The live counters of one connector, kept by the side that makes its remote calls: a push
// connector's publisher (for its consumer's put) or a pull connector (for its consumer's get).
// Their snapshot travels as RTC::ConnectorStats (Statistics.idl), which says what each counter
// means for push and for pull.
//
// Besides the counters it keeps the connector's back-off (when it may next call a peer that failed)
// and, for push, the ledger that follows the port's samples from read to read: each receipt of the
// port's buffer says which samples were written since the last one, and of those which no reader
// took before a later write replaced them (overwritten) and which another reader took first.
//
// Threads: every method may run in any thread, several at once. Each counter is an atomic:
// recording takes no lock and allocates nothing, and a counter never loses an update (the ledger
// alone takes a short lock of its own, once per push); a snapshot
// taken while calls complete may combine counters from slightly different instants, but never
// shows an outcome without the write that asked for it (Flush, New, pull). The written
// counter sits on a cache line of its own, since the writer's thread updates it while a
// publisher's thread updates the rest.
class ConnectorStatistics {
 public:
  // A delivery this recent makes a connector FLOWING.
  static constexpr std::int64_t kFlowingWindowNs = 2'000'000'000;

  ConnectorStatistics() = default;
  // With the clock that the back-off reads, for tests.
  explicit ConnectorStatistics(ConnectorBackoff::Clock backoffClock) : backoff_(std::move(backoffClock)) {}
  ConnectorStatistics(const ConnectorStatistics&) = delete;
  ConnectorStatistics& operator=(const ConnectorStatistics&) = delete;

  // A sample was written to the port (push) or the component asked for a fetch (pull).
  void countWritten() noexcept { written_.fetch_add(1, std::memory_order_relaxed); }
  // A send found nothing new to send; no call was made.
  void countSkipped() noexcept { skipped_.fetch_add(1, std::memory_order_release); }
  // A send or fetch was not made because the connector is backing off.
  void countBackedOff() noexcept { backedOff_.fetch_add(1, std::memory_order_release); }
  // A send counted as backed off is made after all (the one a Flush connector makes when its pause
  // ends). Called before that send, so that a snapshot never counts the write twice.
  void uncountBackedOff() noexcept { backedOff_.fetch_sub(1, std::memory_order_relaxed); }
  // A fetch asked for while one was pending was merged into it.
  void countCoalesced() noexcept { coalesced_.fetch_add(1, std::memory_order_release); }

  // Push: the port's tally when the connector was made; the samples after it are this connector's
  // to account for. Called once, before the connector's first read; a ledger never started starts
  // at its first tracked read.
  void startLedger(const BufferTally& start) noexcept;
  // Push: accounts for what one read of the port found (see TakeReceipt): the samples written since
  // the previous read that this connector never got, and a taken sample that was written before
  // the ledger started (adopted). The taken sample itself is left to the outcome of its send
  // (recordSent or recordFailure). An untracked receipt is ignored.
  void accountRead(const TakeReceipt& receipt) noexcept;

  ConnectorBackoff& backoff() noexcept { return backoff_; }
  const ConnectorBackoff& backoff() const noexcept { return backoff_; }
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
  std::uint64_t overwritten() const noexcept { return overwritten_.load(std::memory_order_acquire); }
  std::uint64_t takenByOther() const noexcept { return takenByOther_.load(std::memory_order_acquire); }
  // Push: samples written before the ledger started that this connector took (at most one: the
  // newest, unread then). Their outcomes are in sent or failed, beside the written ones.
  std::uint64_t adopted() const noexcept { return adopted_.load(std::memory_order_acquire); }
  std::uint64_t backedOff() const noexcept { return backedOff_.load(std::memory_order_acquire); }
  std::uint64_t coalesced() const noexcept { return coalesced_.load(std::memory_order_acquire); }
  std::int64_t lastSentSteadyNs() const noexcept { return lastSentNs_.load(std::memory_order_relaxed); }
  const LatencyHistogram& latency() const noexcept { return latency_; }

  // Fills the counters, latency and health of `into`, judged at `now`; leaves the connector's id,
  // name and types to the caller.
  void snapshot(const ClockReading& now, ConnectorStats& into) const;
  // Push: the samples the port stored since the ledger started, given the port's tally read after
  // the snapshot (so that it never shows more outcomes than writes); written() when the ledger never
  // started. Unlike written(), it includes writes made while the connector was being attached.
  std::uint64_t writtenSinceStart(const BufferTally& port) const noexcept;

 private:
  static constexpr std::size_t kKinds = FAILURE_OTHER + 1;

  alignas(64) std::atomic<std::uint64_t> written_{0};
  alignas(64) std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> skipped_{0};
  std::atomic<std::uint64_t> backedOff_{0};
  std::atomic<std::uint64_t> coalesced_{0};
  std::atomic<std::uint64_t> overwritten_{0};
  std::atomic<std::uint64_t> takenByOther_{0};
  std::atomic<std::uint64_t> adopted_{0};
  std::atomic<std::uint64_t> failed_[kKinds] = {};
  std::atomic<std::int64_t> lastSentNs_{0};
  std::atomic<std::uint64_t> consecutiveFailures_{0};
  std::atomic<std::int64_t> failingSinceNs_{0};
  std::atomic<std::int64_t> lastErrorNs_{0};
  std::atomic<int> lastErrorKind_{FAILURE_NONE};
  std::atomic<const char*> lastError_{nullptr};
  std::atomic<const char*> lastErrorDetail_{nullptr};
  LatencyHistogram latency_;
  ConnectorBackoff backoff_;

  // The ledger: the newest sample number accounted for so far, and the port's count of samples
  // overwritten unread as of that sample. Guarded by ledgerMutex_, held for a few additions.
  mutable Mutex ledgerMutex_;
  bool ledgerStarted_ VANTREL_GUARDED_BY(ledgerMutex_) = false;
  std::uint64_t ledgerSeq_ VANTREL_GUARDED_BY(ledgerMutex_) = 0;
  std::uint64_t ledgerStartSeq_ VANTREL_GUARDED_BY(ledgerMutex_) = 0;
  std::uint64_t ledgerOverwritten_ VANTREL_GUARDED_BY(ledgerMutex_) = 0;
};

// The kind of failure that an exception raised by a remote call stands for.
FailureKind classifyFailure(const CORBA::Exception& e) noexcept;
// Whether the exception says the peer cannot be reached or no longer exists (TIMEOUT, TRANSIENT,
// COMM_FAILURE, OBJECT_NOT_EXIST), rather than that it refused this one call: a connector backs off
// after those.
bool meansPeerUnavailable(const CORBA::Exception& e) noexcept;

const char* toString(FailureKind kind);      // "none", "timeout", "transient", "comm_failure", "other"
const char* toString(ConnectorState state);  // "idle", "flowing", "failing"

// Times one remote call of a consumer and records how it ended. Does nothing, and reads no clock,
// without statistics. Use: construct right before the call, then exactly one of succeeded() or
// failed() once it returned or raised. Never throws.
class CallRecorder {
 public:
  explicit CallRecorder(ConnectorStatistics* statistics) noexcept
      : statistics_(statistics), beginNs_(statistics != nullptr ? steadyNowNs() : 0) {}

  // Also ends the connector's back-off.
  void succeeded() noexcept;
  // A failure that says the peer is unavailable (see meansPeerUnavailable) also lengthens the
  // connector's back-off.
  void failed(const CORBA::Exception& e) noexcept;
  // `what` of static storage, as for ConnectorStatistics::recordFailure.
  void failed(FailureKind kind, const char* what) noexcept;

 private:
  ConnectorStatistics* const statistics_;
  const std::int64_t beginNs_;
};

}  // namespace RTC
