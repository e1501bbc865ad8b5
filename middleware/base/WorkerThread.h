#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "middleware/base/MonotonicClock.h"
#include "middleware/base/Mutex.h"
#include "middleware/base/ThreadAnnotations.h"

namespace RTC {

// Owns one thread that runs a body, and what the body needs to sleep well: a wait until an absolute
// deadline on the worker's clock (so periodic work does not drift), ended early by wake() or a stop
// request, so that stopping never waits out a period.
//
// wake() is latched: a wake-up that comes while the body is busy ends the body's next wait at once,
// so a body that checks its own state and then waits never loses one. A wait may also end for a
// wake-up that the body has already seen; bodies loop on their own condition.
//
// Owner: whoever holds the object. start() once; stop() asks the body to return and joins the
// thread. stop() may be called twice, from several threads at once (each returns once the thread
// has ended) and from the destructor. Called from the body itself, stop() only asks: a thread cannot
// join itself, and the owner's later stop() or the destructor joins it. The object is not destroyed
// from its own body. The body must not throw.
class WorkerThread {
 public:
  using TimePoint = MonotonicClock::TimePoint;
  using Body = std::function<void(WorkerThread&)>;

  // Why a wait ended; a stop request outranks a wake-up, which outranks the deadline.
  enum class Wait { Due, Woken, Stopped };

  // `clock` outlives the worker.
  explicit WorkerThread(const MonotonicClock& clock = MonotonicClock::steady());
  ~WorkerThread();

  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts the thread, which runs body(*this). false, and no thread, when it was started before or
  // a stop was requested first.
  bool start(Body body) VANTREL_EXCLUDES(mutex_, joinMutex_);

  // Ends the body's current or next wait. Any thread; takes only the worker's short lock.
  void wake() VANTREL_EXCLUDES(mutex_);
  // Asks the body to return, without waiting for it. Any thread.
  void requestStop() VANTREL_EXCLUDES(mutex_);
  // requestStop(), then joins the thread unless called from it (see above).
  void stop() VANTREL_EXCLUDES(mutex_, joinMutex_);

  // Lock-free, for bodies that poll between waits.
  bool stopRequested() const noexcept { return stopRequested_.load(); }
  // True in the worker's own thread.
  bool inWorker() const VANTREL_EXCLUDES(mutex_);

  const MonotonicClock& clock() const { return clock_; }
  TimePoint now() const { return clock_.now(); }

  // For the body: blocks until `deadline` on the clock, a wake-up or a stop request, whichever
  // comes first (see Wait). A deadline already passed returns Due at once, unless a stop request or
  // a wake-up is pending.
  Wait waitUntil(TimePoint deadline) VANTREL_EXCLUDES(mutex_);
  // For the body: blocks until a wake-up or a stop request.
  Wait waitForWake() VANTREL_EXCLUDES(mutex_) { return waitUntil(TimePoint::max()); }

 private:
  const MonotonicClock& clock_;

  mutable Mutex mutex_;  // guards the fields below it but thread_; never held while the body runs
  CondVar wakeup_{mutex_};
  bool started_ VANTREL_GUARDED_BY(mutex_) = false;
  bool woken_ VANTREL_GUARDED_BY(mutex_) = false;
  // Written under mutex_, so that a waiter between its check and its sleep cannot miss it; read
  // without it by stopRequested().
  std::atomic<bool> stopRequested_{false};
  std::thread::id workerId_ VANTREL_GUARDED_BY(mutex_);

  // Serialises the join, so that concurrent stop() calls each return after the thread ended. Taken
  // before mutex_ when both are held (start()).
  Mutex joinMutex_ VANTREL_ACQUIRED_BEFORE(mutex_);
  std::thread thread_ VANTREL_GUARDED_BY(joinMutex_);
};

}  // namespace RTC
