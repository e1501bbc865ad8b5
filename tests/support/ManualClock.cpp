/*
 * Keeps a hand-moved time in an atomic, and under a mutex a count of waiters per deadline that
 * waitUntil maintains and awaitWaiter searches.
 */
#include "support/ManualClock.h"

namespace RTC {

ManualClock::ManualClock(TimePoint start) : ticks_(start.time_since_epoch().count()) {}

void ManualClock::advance(Duration step) {
  if (step.count() > 0) ticks_.fetch_add(step.count());
}

void ManualClock::advanceTo(TimePoint time) {
  Duration::rep current = ticks_.load();
  const Duration::rep target = time.time_since_epoch().count();
  // A failed exchange reloads current, so a concurrent advance past target ends the loop and time
  // never moves back.
  while (current < target && !ticks_.compare_exchange_weak(current, target)) {
  }
}

void ManualClock::waitUntil(CondVar& wakeup, TimePoint deadline) const {
  {
    MutexLock lock(mutex_);
    ++waiting_[deadline];
    waitersChanged_.signalAll();
  }
  // Waits without mutex_, so other waiters can register meanwhile; this may return before the
  // deadline, so callers must check the time again.
  wakeup.waitFor(kPoll);
  MutexLock lock(mutex_);
  auto it = waiting_.find(deadline);
  if (--it->second == 0) waiting_.erase(it);
}

std::optional<MonotonicClock::TimePoint> ManualClock::awaitWaiter(std::chrono::milliseconds timeout) const {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mutex_);
  for (;;) {
    // The map is ordered: the first entry after now() is the earliest deadline ahead.
    const auto ahead = waiting_.upper_bound(now());
    if (ahead != waiting_.end() && ahead->first != TimePoint::max()) return ahead->first;
    if (std::chrono::steady_clock::now() >= giveUp) return std::nullopt;
    waitersChanged_.waitUntil(giveUp);
  }
}

}  // namespace RTC
