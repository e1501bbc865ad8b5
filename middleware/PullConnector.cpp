#include "middleware/PullConnector.h"

#include "middleware/PulledDelivery.h"

namespace RTC {

PullConnector::PullConnector(std::unique_ptr<OutPortConsumer> consumer)
    : PullConnector(std::move(consumer), ConnectorBackoff::Clock()) {}

PullConnector::PullConnector(std::unique_ptr<OutPortConsumer> consumer, ConnectorBackoff::Clock backoffClock)
    : statistics_(std::move(backoffClock)), consumer_(std::move(consumer)) {
  // Before the thread exists, so that its first fetch already records.
  if (consumer_) consumer_->setStatistics(&statistics_);
  thread_ = std::thread([this] { run(); });
}

PullConnector::~PullConnector() { stop(); }

void PullConnector::request() {
  bool merged = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    merged = pending_;
    pending_ = true;
    // Counted under the lock, so that run() cannot account for this request before it is written.
    statistics_.countWritten();
    if (merged) statistics_.countCoalesced();
  }
  if (!merged) wakeup_.notify_one();
}

void PullConnector::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wakeup_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PullConnector::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wakeup_.wait(lock, [this] { return pending_ || stopping_; });
    if (stopping_) return;
    pending_ = false;
    if (statistics_.backoff().pausedNow()) {
      // The next cycle asks again; the pause keeps a gone peer from costing a call per cycle.
      statistics_.countBackedOff();
      continue;
    }
    lock.unlock();
    {
      PulledDeliveryScope pulled;  // the in-port's hooks run inside pull(), in this thread
      consumer_->pull();           // a remote call: never under the lock
    }
    lock.lock();
  }
}

}  // namespace RTC
