/*
 * Runs posted jobs on a small set of threads, each with its own queue. post() queues a job and
 * run() takes it out, marks it as running and calls it without the lock, while cancel() removes it
 * and waits out a run in progress. The queue holds bare pointers, so a job's owner must cancel it
 * before destroying it.
 */
#include "middleware/connector/SendLanes.h"

#include <sched.h>

#include <algorithm>
#include <mutex>

namespace RTC {

SendLanes::Lane::Lane() {
  worker_.start([this](WorkerThread& worker) { run(worker); });
}

SendLanes::Lane::~Lane() { worker_.stop(); }

void SendLanes::Lane::post(Job* job) {
  MutexLock lock(mutex_);
  // A running job has already left the queue, so a post during its run queues it once more.
  if (std::find(queue_.begin(), queue_.end(), job) != queue_.end()) return;
  queue_.push_back(job);
  const bool sleeping = sleeping_;
  lock.unlock();
  // After the unlock, so the woken thread does not block on the mutex at once.
  if (sleeping) worker_.wake();
}

void SendLanes::Lane::cancel(Job* job) {
  MutexLock lock(mutex_);
  queue_.erase(std::remove(queue_.begin(), queue_.end(), job), queue_.end());
  while (running_ == job) idle_.wait();
}

void SendLanes::Lane::run(WorkerThread& worker) {
  while (!worker.stopRequested()) {
    Job* job = nullptr;
    {
      MutexLock lock(mutex_);
      // The previous job has returned by now; clearing it here, under the lock, releases a
      // cancel() that waits for it.
      if (running_ != nullptr) {
        running_ = nullptr;
        idle_.signalAll();
      }
      if (!queue_.empty()) {
        job = queue_.front();
        queue_.pop_front();
        running_ = job;
      } else {
        // Set under the same lock that saw the queue empty, so a later post() knows it has to wake
        // this thread.
        sleeping_ = true;
      }
    }
    if (job != nullptr) {
      job->run();  // a remote call: never under the lock
      continue;
    }
    // post() wakes after it queued, and the wake-up is latched: none is lost between the look above
    // and this wait.
    const WorkerThread::Wait wait = worker.waitForWake();
    {
      MutexLock lock(mutex_);
      sleeping_ = false;
    }
    if (wait == WorkerThread::Wait::Stopped) return;
  }
}

std::shared_ptr<SendLanes> SendLanes::shared() {
  static std::mutex mutex;
  // Weak, so that this static does not keep the threads alive after the last holder.
  static std::weak_ptr<SendLanes> current;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<SendLanes> lanes = current.lock();
  if (!lanes) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // If the call fails, 2 CPUs are assumed, which gives one lane; 6 CPUs give 3.
    const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
    lanes = std::make_shared<SendLanes>(static_cast<std::size_t>(std::clamp(usable / 2, 1, 4)));
    current = lanes;
  }
  return lanes;
}

SendLanes::SendLanes(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) lanes_.push_back(std::make_unique<Lane>());
}

SendLanes::Lane& SendLanes::next() {
  MutexLock lock(mutex_);
  Lane& lane = *lanes_[next_];
  next_ = (next_ + 1) % lanes_.size();
  return lane;
}

}  // namespace RTC

namespace RTC {

std::unique_ptr<SendLanes::WriterSlot> SendLanes::takeWriterSlot(const std::shared_ptr<SendLanes>& lanes) {
  MutexLock lock(lanes->mutex_);
  if (lanes->writerSends_ >= kWriterSends) return nullptr;
  ++lanes->writerSends_;
  return std::make_unique<WriterSlot>(lanes);
}

SendLanes::WriterSlot::~WriterSlot() {
  // Unlocked when this body ends, before lanes_ lets go of what may be the last reference to the
  // mutex's owner.
  MutexLock lock(lanes_->mutex_);
  --lanes_->writerSends_;
}

}  // namespace RTC
