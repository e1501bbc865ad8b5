#include "middleware/base/WorkerThread.h"

#include <utility>

namespace RTC {

WorkerThread::WorkerThread(const MonotonicClock& clock) : clock_(clock) {}

WorkerThread::~WorkerThread() { stop(); }

bool WorkerThread::start(Body body) {
  MutexLock join(joinMutex_);
  // Held while the thread is created, so that a body asking inWorker() at once waits for its id.
  MutexLock lock(mutex_);
  if (started_ || stopRequested_.load()) return false;
  thread_ = std::thread([this, body = std::move(body)] { body(*this); });
  started_ = true;
  workerId_ = thread_.get_id();
  return true;
}

// Both signal after the unlock: a waiter woken while the mutex is still held would only block on
// the mutex and sleep again, two wake-ups of the worker for one. The flag is set under the mutex,
// so a waiter that has not begun to wait yet sees it, and one that has gets the signal.
void WorkerThread::wake() {
  {
    MutexLock lock(mutex_);
    woken_ = true;
  }
  wakeup_.signal();
}

void WorkerThread::requestStop() {
  {
    MutexLock lock(mutex_);
    stopRequested_.store(true);
  }
  wakeup_.signalAll();
}

void WorkerThread::stop() {
  requestStop();
  if (inWorker()) return;
  MutexLock join(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

bool WorkerThread::inWorker() const {
  MutexLock lock(mutex_);
  return started_ && std::this_thread::get_id() == workerId_;
}

WorkerThread::Wait WorkerThread::waitUntil(TimePoint deadline) {
  MutexLock lock(mutex_);
  for (;;) {
    if (stopRequested_.load()) return Wait::Stopped;
    if (woken_) {
      woken_ = false;
      return Wait::Woken;
    }
    if (deadline != TimePoint::max() && clock_.now() >= deadline) return Wait::Due;
    clock_.waitUntil(wakeup_, deadline);
  }
}

}  // namespace RTC
