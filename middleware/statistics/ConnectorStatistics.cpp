#include "middleware/statistics/ConnectorStatistics.h"

#include <cstring>
#include <string>

namespace RTC {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// Outcome counts are published with release and read with acquire, so that a snapshot that sees an
// outcome also sees the write that caused it (see snapshot()). Free on x86, whose atomic increments
// and loads order this way anyway.
constexpr auto kPublish = std::memory_order_release;
constexpr auto kObserve = std::memory_order_acquire;

// "TRANSIENT" from "IDL:omg.org/CORBA/TRANSIENT:1.0"; a text that is no repository id as it is.
std::string shortName(const char* error) {
  if (error == nullptr) return "unknown failure";
  if (std::strncmp(error, "IDL:", 4) != 0) return error;
  std::string id(error + 4);
  const std::size_t colon = id.rfind(':');
  if (colon != std::string::npos) id.erase(colon);
  const std::size_t slash = id.rfind('/');
  return slash == std::string::npos ? id : id.substr(slash + 1);
}

}  // namespace

void ConnectorStatistics::startLedger(const BufferTally& start) noexcept {
  MutexLock lock(ledgerMutex_);
  ledgerStarted_ = true;
  ledgerSeq_ = start.written;
  ledgerStartSeq_ = start.written;
  ledgerOverwritten_ = start.overwrittenUnread;
}

void ConnectorStatistics::accountRead(const TakeReceipt& receipt) noexcept {
  if (!receipt.tracked) return;
  const std::uint64_t newest = receipt.tally.written;
  const std::uint64_t overwrittenSoFar = receipt.tally.overwrittenUnread;
  MutexLock lock(ledgerMutex_);
  if (!ledgerStarted_) {
    // Made without a start (not through a port object): this connector's samples begin with this
    // read's newest.
    ledgerStarted_ = true;
    ledgerSeq_ = newest - (newest > 0 ? 1 : 0);
    ledgerStartSeq_ = ledgerSeq_;
    ledgerOverwritten_ = overwrittenSoFar;
  }
  if (receipt.taken && newest <= ledgerStartSeq_) {
    // The sample that was newest and unread when the ledger started: not one of this connector's
    // written samples, yet this connector sends it.
    adopted_.fetch_add(1, kPublish);
    return;
  }
  if (newest > ledgerSeq_) {
    // The samples strictly between the last one accounted for and the newest: each was either
    // overwritten unread or taken by another reader, since this connector read none of them. The
    // port's count of samples overwritten unread tells how many were. Clamped: the newest sample at
    // the ledger's start is not this connector's, yet its fate may show in that count.
    const std::uint64_t between = newest - ledgerSeq_ - 1;
    const std::uint64_t lost =
        overwrittenSoFar > ledgerOverwritten_ ? overwrittenSoFar - ledgerOverwritten_ : 0;
    const std::uint64_t overwritten = lost < between ? lost : between;
    overwritten_.fetch_add(overwritten, kPublish);
    // The newest itself, when this read found it taken already.
    takenByOther_.fetch_add(between - overwritten + (receipt.taken ? 0 : 1), kPublish);
    ledgerSeq_ = newest;
    ledgerOverwritten_ = overwrittenSoFar;
  } else if (receipt.taken && newest < ledgerSeq_) {
    // Two reads of this connector raced (Flush with several writers) and this one, the earlier
    // take, is accounted second: its sample was counted as taken by another reader.
    takenByOther_.fetch_sub(1, kPublish);
  }
}

std::uint64_t ConnectorStatistics::writtenSinceStart(const BufferTally& port) const noexcept {
  MutexLock lock(ledgerMutex_);
  if (!ledgerStarted_) return written();
  return port.written > ledgerStartSeq_ ? port.written - ledgerStartSeq_ : 0;
}

void ConnectorStatistics::recordSent(std::int64_t endSteadyNs, std::int64_t latencyNs) noexcept {
  latency_.record(latencyNs);
  sent_.fetch_add(1, kPublish);
  lastSentNs_.store(endSteadyNs, kRelaxed);
  consecutiveFailures_.store(0, kRelaxed);
}

void ConnectorStatistics::recordFailure(FailureKind kind, const char* error, const char* detail,
                                        std::int64_t endSteadyNs, std::int64_t latencyNs) noexcept {
  if (latencyNs >= 0) latency_.record(latencyNs);
  const std::size_t index = static_cast<std::size_t>(kind < kKinds ? kind : FAILURE_OTHER);
  failed_[index].fetch_add(1, kPublish);
  // The run's start is stamped before the run is counted, so a reader that sees the count sees a
  // start as well (possibly a later one, when a success and a failure race).
  if (consecutiveFailures_.load(kRelaxed) == 0) failingSinceNs_.store(endSteadyNs, kRelaxed);
  consecutiveFailures_.fetch_add(1, kRelaxed);
  lastErrorKind_.store(static_cast<int>(index), kRelaxed);
  lastError_.store(error, kRelaxed);
  lastErrorDetail_.store(detail, kRelaxed);
  lastErrorNs_.store(endSteadyNs, kRelaxed);
}

std::uint64_t ConnectorStatistics::sent() const noexcept { return sent_.load(kObserve); }

std::uint64_t ConnectorStatistics::skipped() const noexcept { return skipped_.load(kObserve); }

std::uint64_t ConnectorStatistics::failed(FailureKind kind) const noexcept {
  return kind < kKinds ? failed_[kind].load(kObserve) : 0;
}

void ConnectorStatistics::snapshot(const ClockReading& now, ConnectorStats& into) const {
  // Outcomes first, the writes last: with Flush and New every outcome follows the write that asked
  // for it, so read in this order a snapshot never shows more outcomes than writes.
  into.failed.timeout = failed(FAILURE_TIMEOUT);
  into.failed.transient = failed(FAILURE_TRANSIENT);
  into.failed.comm_failure = failed(FAILURE_COMM_FAILURE);
  into.failed.other = failed(FAILURE_OTHER);
  into.skipped = skipped();
  into.overwritten = overwritten();
  into.taken_by_other = takenByOther();
  into.adopted = adopted();
  into.backed_off = backedOff();
  into.coalesced = coalesced();
  into.sent = sent();
  into.written = written();
  const std::int64_t lastSent = lastSentSteadyNs();
  into.last_sent_steady_ns = lastSent;
  into.last_sent_wall_ns = now.wallOf(lastSent);
  latency_.snapshot(into.latency);

  ConnectorHealth& health = into.health;
  const std::uint64_t consecutive = consecutiveFailures_.load(kRelaxed);
  const int kind = lastErrorKind_.load(kRelaxed);
  health.consecutive_failures = consecutive;
  health.last_error = static_cast<FailureKind>(kind);
  health.last_error_wall_ns = now.wallOf(lastErrorNs_.load(kRelaxed));
  health.since_steady_ns = 0;
  health.since_wall_ns = 0;
  const std::int64_t nextAttempt = backoff_.nextAttemptNs();
  const bool pausing = nextAttempt != 0 && nextAttempt > now.steadyNs;
  health.backoff_ns = pausing ? static_cast<std::uint64_t>(backoff_.delayNs()) : 0;
  health.next_attempt_in_ns = pausing ? nextAttempt - now.steadyNs : 0;
  if (kind == FAILURE_NONE) {
    health.reason = "";
  } else {
    std::string reason = shortName(lastError_.load(kRelaxed));
    if (const char* detail = lastErrorDetail_.load(kRelaxed)) reason += std::string(" (") + detail + ")";
    health.reason = reason.c_str();
  }
  if (consecutive > 0) {
    health.state = CONNECTOR_FAILING;
    health.since_steady_ns = failingSinceNs_.load(kRelaxed);
    health.since_wall_ns = now.wallOf(health.since_steady_ns);
  } else if (lastSent != 0 && now.steadyNs - lastSent <= kFlowingWindowNs) {
    health.state = CONNECTOR_FLOWING;
  } else {
    health.state = CONNECTOR_IDLE;
  }
}

FailureKind classifyFailure(const CORBA::Exception& e) noexcept {
  if (CORBA::TIMEOUT::_downcast(&e) != nullptr) return FAILURE_TIMEOUT;
  if (const CORBA::TRANSIENT* transient = CORBA::TRANSIENT::_downcast(&e)) {
    // omniORB reports an expired call timeout this way when told to throw TRANSIENT on timeouts.
    return transient->minor() == omni::TRANSIENT_CallTimedout ? FAILURE_TIMEOUT : FAILURE_TRANSIENT;
  }
  if (CORBA::COMM_FAILURE::_downcast(&e) != nullptr) return FAILURE_COMM_FAILURE;
  return FAILURE_OTHER;
}

const char* toString(FailureKind kind) {
  switch (kind) {
    case FAILURE_NONE:
      return "none";
    case FAILURE_TIMEOUT:
      return "timeout";
    case FAILURE_TRANSIENT:
      return "transient";
    case FAILURE_COMM_FAILURE:
      return "comm_failure";
    case FAILURE_OTHER:
      return "other";
    default:
      return "other";
  }
}

const char* toString(ConnectorState state) {
  switch (state) {
    case CONNECTOR_IDLE:
      return "idle";
    case CONNECTOR_FLOWING:
      return "flowing";
    case CONNECTOR_FAILING:
      return "failing";
    default:
      return "idle";
  }
}

bool meansPeerUnavailable(const CORBA::Exception& e) noexcept {
  return CORBA::TIMEOUT::_downcast(&e) != nullptr || CORBA::TRANSIENT::_downcast(&e) != nullptr ||
         CORBA::COMM_FAILURE::_downcast(&e) != nullptr || CORBA::OBJECT_NOT_EXIST::_downcast(&e) != nullptr;
}

void CallRecorder::succeeded() noexcept {
  if (statistics_ == nullptr) return;
  const std::int64_t end = steadyNowNs();
  statistics_->recordSent(end, end - beginNs_);
  statistics_->backoff().succeeded();
}

void CallRecorder::failed(const CORBA::Exception& e) noexcept {
  if (statistics_ == nullptr) return;
  const std::int64_t end = steadyNowNs();
  if (meansPeerUnavailable(e)) statistics_->backoff().failed();
  const CORBA::SystemException* system = CORBA::SystemException::_downcast(&e);
  // Both strings live in the ORB's static tables, as recordFailure() requires.
  statistics_->recordFailure(classifyFailure(e), e._rep_id(),
                             system != nullptr ? system->NP_minorString() : nullptr, end, end - beginNs_);
}

void CallRecorder::failed(FailureKind kind, const char* what) noexcept {
  if (statistics_ == nullptr) return;
  const std::int64_t end = steadyNowNs();
  statistics_->recordFailure(kind, what, nullptr, end, end - beginNs_);
}

}  // namespace RTC
