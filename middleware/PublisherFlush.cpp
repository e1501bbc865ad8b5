#include "middleware/PublisherFlush.h"

#include <chrono>
#include <cstdint>
#include <utility>

namespace RTC {

PublisherFlush::PublisherFlush(std::unique_ptr<InPortConsumer> consumer,
                               std::unique_ptr<ConnectorStatistics> statistics)
    : statistics_(std::move(statistics)), consumer_(std::move(consumer)) {
  if (consumer_) consumer_->setStatistics(statistics_.get());
  if (statistics_) catchUpThread_ = std::thread([this] { catchUp(); });
}

PublisherFlush::~PublisherFlush() { stop(); }

void PublisherFlush::update() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    if (statistics_ && statistics_->backoff().pausedNow()) {
      statistics_->countWritten();
      statistics_->countBackedOff();
      owed_ = true;
      owedOrStopped_.notify_one();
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
    ~Done() {
      std::lock_guard<std::mutex> lock(self.mutex_);
      if (--self.pushing_ == 0) self.idle_.notify_all();
    }
  } done{*this};
  consumer_->push();
}

void PublisherFlush::stop() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_ = true;
    owedOrStopped_.notify_all();
    idle_.wait(lock, [this] { return pushing_ == 0; });
  }
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (catchUpThread_.joinable()) catchUpThread_.join();
}

void PublisherFlush::catchUp() {
  ConnectorBackoff& backoff = statistics_->backoff();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    owedOrStopped_.wait(lock, [this] { return stopped_ || owed_; });
    if (stopped_) return;
    const std::int64_t remaining = backoff.remainingNs(backoff.now());
    if (remaining > 0) {
      // Woken early only by stop(); then the loop looks again.
      owedOrStopped_.wait_for(lock, std::chrono::nanoseconds(remaining), [this] { return stopped_; });
      continue;
    }
    owed_ = false;
    ++pushing_;
    lock.unlock();
    // The write that is sent now was counted as backed off; it now counts as this send.
    statistics_->uncountBackedOff();
    consumer_->push();  // a remote call: never under the lock
    lock.lock();
    if (--pushing_ == 0) idle_.notify_all();
  }
}

}  // namespace RTC
