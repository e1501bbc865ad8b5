#include "middleware/connector/PublisherFlush.h"

#include <chrono>
#include <cstdint>
#include <utility>

namespace RTC {

PublisherFlush::PublisherFlush(std::unique_ptr<InPortConsumer> consumer,
                               std::unique_ptr<ConnectorStatistics> statistics, const MonotonicClock& clock)
    : ConnectorPublisher(std::move(consumer), std::move(statistics)), catchUpWorker_(clock) {
  if (statistics_) catchUpWorker_.start([this](WorkerThread& worker) { catchUp(worker); });
}

PublisherFlush::~PublisherFlush() { stop(); }

void PublisherFlush::update() {
  {
    MutexLock lock(mutex_);
    if (stopped_) return;
    if (statistics_ && statistics_->backoff().pausedNow()) {
      statistics_->countWritten();
      statistics_->countBackedOff();
      owed_ = true;
      lock.unlock();
      catchUpWorker_.wake();
      return;
    }
    // This push takes the newest sample: nothing is owed any more.
    owed_ = false;
    ++pushing_;
  }
  if (statistics_) statistics_->countWritten();
  // Even a push that throws must end the count, or stop() would wait for ever.
  struct Done {
    PublisherFlush& self;
    ~Done() { self.pushDone(); }
  } done{*this};
  consumer_->push();
}

void PublisherFlush::pushDone() {
  MutexLock lock(mutex_);
  if (--pushing_ == 0) idle_.signalAll();
}

void PublisherFlush::stop() {
  {
    MutexLock lock(mutex_);
    stopped_ = true;
    while (pushing_ != 0) idle_.wait();
  }
  catchUpWorker_.stop();
}

void PublisherFlush::catchUp(WorkerThread& worker) {
  ConnectorBackoff& backoff = statistics_->backoff();
  for (;;) {
    WorkerThread::TimePoint until = WorkerThread::TimePoint::max();  // nothing owed: wait for a write
    {
      MutexLock lock(mutex_);
      if (stopped_) return;
      if (owed_) {
        const std::int64_t remaining = backoff.remainingNs(backoff.now());
        if (remaining <= 0) {
          owed_ = false;
          ++pushing_;
          lock.unlock();
          // The write that is sent now was counted as backed off; it now counts as this send.
          statistics_->uncountBackedOff();
          consumer_->push();  // a remote call: never under the lock
          pushDone();
          continue;
        }
        until = worker.now() + std::chrono::nanoseconds(remaining);
      }
    }
    // update() wakes the worker after it set owed_, and the wake-up is latched, so one that comes
    // between the look above and this wait is not lost.
    if (worker.waitUntil(until) == WorkerThread::Wait::Stopped) return;
  }
}

}  // namespace RTC
