#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <optional>

#include "middleware/base/MonotonicClock.h"
#include "middleware/base/Mutex.h"
#include "middleware/base/ThreadAnnotations.h"

namespace RTC {

// A clock that stands still until a test moves it, for tests of what runs on deadlines: the test
// asks which deadline the worker waits for (awaitWaiter) and moves the time there, so a rate, an
// overrun or a rate change is checked exactly, with no sleep and no timed assertion.
//
// A worker waiting on this clock re-reads the time every kPoll of real time instead of being woken
// by advance(): advance() would otherwise need the worker's mutex while the worker, holding it,
// reads this clock, and two locks taken in both orders deadlock. So a worker sees an advance within
// about kPoll, and advance() stays lock-free.
//
// Threads: any, several at once.
class ManualClock final : public MonotonicClock {
 public:
  static constexpr std::chrono::milliseconds kPoll{1};

  // Starts far from the steady clock's epoch, so that deadlines computed backwards stay valid.
  explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(24)));

  TimePoint now() const override { return TimePoint(Duration(ticks_.load())); }
  void waitUntil(CondVar& wakeup, TimePoint deadline) const override;

  // Moves the time forward (a negative step is ignored: the clock is monotonic).
  void advance(Duration step);
  void advanceTo(TimePoint time);

  // Waits, up to `timeout` of real time, until some thread waits on this clock for a deadline still
  // ahead of now(), and returns the earliest such deadline; nullopt when none came. Waits without a
  // deadline are not reported, nor deadlines already reached, whose waiters are about to return.
  std::optional<TimePoint> awaitWaiter(std::chrono::milliseconds timeout) const VANTREL_EXCLUDES(mutex_);

 private:
  std::atomic<Duration::rep> ticks_;

  mutable Mutex mutex_;  // guards waiting_; taken inside the waiting worker's own mutex, never around it
  mutable CondVar waitersChanged_{mutex_};
  mutable std::map<TimePoint, int> waiting_ VANTREL_GUARDED_BY(mutex_);  // deadline -> threads waiting for it
};

}  // namespace RTC
