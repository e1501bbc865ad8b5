/*
 * Keeps a retry pause that grows with each failure and clears on success, held as a length and a
 * steady-clock deadline, where deadline 0 means no pause.
 */
#include "middleware/statistics/ConnectorBackoff.h"

#include <algorithm>
#include <utility>

#include "middleware/base/StatisticsClock.h"

namespace RTC {

ConnectorBackoff::ConnectorBackoff() : clock_(&steadyNowNs) {}

// An empty function would throw when called, so it is replaced by the steady clock.
ConnectorBackoff::ConnectorBackoff(Clock clock) : clock_(clock ? std::move(clock) : Clock(&steadyNowNs)) {}

bool ConnectorBackoff::mayAttemptAt(std::int64_t nowNs) const noexcept {
  const std::int64_t next = nextAttemptNs_.load(std::memory_order_relaxed);
  return next == 0 || nowNs >= next;
}

void ConnectorBackoff::succeeded() noexcept {
  delayNs_.store(0, std::memory_order_relaxed);
  nextAttemptNs_.store(0, std::memory_order_relaxed);
}

void ConnectorBackoff::failed(std::int64_t nowNs) noexcept {
  const std::int64_t previous = delayNs_.load(std::memory_order_relaxed);
  // Successive failures give 10, 20, 40, 80, 160, 320 and 640 ms, then 1 s from the eighth on.
  const std::int64_t delay = previous == 0 ? kFirstDelayNs : std::min(previous * 2, kMaxDelayNs);
  delayNs_.store(delay, std::memory_order_relaxed);
  // Never 0, which means "at once".
  nextAttemptNs_.store(std::max<std::int64_t>(nowNs + delay, 1), std::memory_order_relaxed);
}

}  // namespace RTC
