#include "middleware/connector/PullConnector.h"

#include "middleware/connector/PulledDelivery.h"

namespace RTC {

PullConnector::PullConnector(std::unique_ptr<OutPortConsumer> consumer)
    : PullConnector(std::move(consumer), ConnectorBackoff::Clock()) {}

PullConnector::PullConnector(std::unique_ptr<OutPortConsumer> consumer, ConnectorBackoff::Clock backoffClock)
    : statistics_(std::move(backoffClock)), consumer_(std::move(consumer)) {
  // Before the thread exists, so that its first fetch already records.
  if (consumer_) consumer_->setStatistics(&statistics_);
  worker_.start([this](WorkerThread& worker) { run(worker); });
}

PullConnector::~PullConnector() { stop(); }

void PullConnector::request() {
  bool merged = false;
  {
    MutexLock lock(mutex_);
    if (stopping_) return;
    merged = pending_;
    pending_ = true;
    // Counted under the lock, so that run() cannot account for this request before it is written.
    statistics_.countWritten();
    if (merged) statistics_.countCoalesced();
  }
  if (!merged) worker_.wake();
}

void PullConnector::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  worker_.stop();
}

void PullConnector::run(WorkerThread& worker) {
  for (;;) {
    bool fetch = false;
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
      if (pending_) {
        pending_ = false;
        if (statistics_.backoff().pausedNow()) {
          // The next cycle asks again; the pause keeps a gone peer from costing a call per cycle.
          statistics_.countBackedOff();
        } else {
          fetch = true;
        }
      }
    }
    if (fetch) {
      PulledDeliveryScope pulled;  // the in-port's hooks run inside pull(), in this thread
      consumer_->pull();           // a remote call: never under the lock
      continue;
    }
    // request() wakes the worker after setting pending_; the wake-up is latched, so one that comes
    // between the look above and this wait is not lost.
    if (worker.waitForWake() == WorkerThread::Wait::Stopped) return;
  }
}

}  // namespace RTC
