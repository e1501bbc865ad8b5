#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace RTC {

// When a connector may next call a peer that has stopped answering. Each failure that says the
// peer is unavailable doubles the pause before the next attempt, from kFirstDelayNs up to
// kMaxDelayNs; the first success ends it. A peer that is gone for good so costs about one call per
// second instead of one per sample or cycle, and a peer that comes back is served again within a
// second.
//
// Threads: any, several at once. The state is two atomics; attempts that race a failure or a
// success may be judged against either, which costs at most one call more or less.
class ConnectorBackoff {
 public:
  // Steady nanoseconds; a test may hand in a clock of its own.
  using Clock = std::function<std::int64_t()>;

  static constexpr std::int64_t kFirstDelayNs = 10'000'000;   // 10 ms
  static constexpr std::int64_t kMaxDelayNs = 1'000'000'000;  // 1 s

  ConnectorBackoff();
  explicit ConnectorBackoff(Clock clock);
  ConnectorBackoff(const ConnectorBackoff&) = delete;
  ConnectorBackoff& operator=(const ConnectorBackoff&) = delete;

  std::int64_t now() const { return clock_(); }

  // True unless the connector is pausing: no failure since the last success, or the pause is over.
  bool mayAttempt() const noexcept { return mayAttemptAt(now()); }
  bool mayAttemptAt(std::int64_t nowNs) const noexcept;
  // True while a pause is in force; reads no clock when there is none, so it is cheap to ask on
  // every write.
  bool pausedNow() const noexcept {
    const std::int64_t next = nextAttemptNs_.load(std::memory_order_relaxed);
    return next != 0 && now() < next;
  }
  // How long the pause in force has yet to run at `nowNs`; 0 when none.
  std::int64_t remainingNs(std::int64_t nowNs) const noexcept {
    const std::int64_t next = nextAttemptNs_.load(std::memory_order_relaxed);
    return next != 0 && nowNs < next ? next - nowNs : 0;
  }
  // The peer answered: attempts go at full rate again.
  void succeeded() noexcept;
  // The peer was unavailable at `nowNs`: the pause doubles (or begins at kFirstDelayNs).
  void failed(std::int64_t nowNs) noexcept;
  void failed() noexcept { failed(now()); }

  // The pause in force (0 when none) and when the next attempt may go (0 when at once).
  std::int64_t delayNs() const noexcept { return delayNs_.load(std::memory_order_relaxed); }
  std::int64_t nextAttemptNs() const noexcept { return nextAttemptNs_.load(std::memory_order_relaxed); }

 private:
  const Clock clock_;
  std::atomic<std::int64_t> delayNs_{0};
  std::atomic<std::int64_t> nextAttemptNs_{0};
};

}  // namespace RTC
