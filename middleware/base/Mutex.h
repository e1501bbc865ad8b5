#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "middleware/base/ThreadAnnotations.h"

namespace RTC {

// std::mutex as a capability the thread-safety analysis knows, so that fields can say
// VANTREL_GUARDED_BY(mutex_). Same cost as std::mutex.
class VANTREL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() VANTREL_ACQUIRE() { mutex_.lock(); }
  void unlock() VANTREL_RELEASE() { mutex_.unlock(); }
  bool try_lock() VANTREL_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis that the calling thread holds this mutex (where it cannot see it).
  void assertHeld() const VANTREL_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; unlock()/lock() in between for a stretch that must run without it
// (a remote call, a callback).
class VANTREL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) VANTREL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() VANTREL_RELEASE() {
    if (locked_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() VANTREL_RELEASE() {
    mutex_.unlock();
    locked_ = false;
  }
  void lock() VANTREL_ACQUIRE() {
    mutex_.lock();
    locked_ = true;
  }

 private:
  Mutex& mutex_;
  bool locked_ = true;
};

// A condition variable bound to one Mutex. The waits are called with that mutex held and return
// with it held; callers loop on their condition themselves (`while (!ready_) cv.wait();`), so the
// analysis sees every guarded read under the lock.
class CondVar {
 public:
  explicit CondVar(Mutex& mutex) : mutex_(mutex) {}
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait() VANTREL_NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> lock(mutex_.mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // false when the deadline passed (the condition may still have to be checked).
  template <typename Clock, typename Duration>
  bool waitUntil(const std::chrono::time_point<Clock, Duration>& deadline) VANTREL_NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> lock(mutex_.mutex_, std::adopt_lock);
    const bool notified = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }
  template <typename Rep, typename Period>
  bool waitFor(const std::chrono::duration<Rep, Period>& timeout) {
    return waitUntil(std::chrono::steady_clock::now() + timeout);
  }
  void signal() { cv_.notify_one(); }
  void signalAll() { cv_.notify_all(); }

 private:
  Mutex& mutex_;
  std::condition_variable cv_;
};

}  // namespace RTC
