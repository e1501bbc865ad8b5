#include "middleware/PublisherNew.h"

#include <utility>

namespace RTC {

PublisherNew::PublisherNew(std::unique_ptr<InPortConsumer> consumer, std::chrono::microseconds spin,
                           std::unique_ptr<ConnectorStatistics> statistics)
    : statistics_(std::move(statistics)), consumer_(std::move(consumer)), spin_(spin) {
  // Before the thread exists, so that its first push already records.
  if (consumer_) consumer_->setStatistics(statistics_.get());
  thread_ = std::thread([this] { run(); });
}

PublisherNew::~PublisherNew() { stop(); }

void PublisherNew::update() {
  if (statistics_) statistics_->countWritten();
  pending_.store(true);
  if (sleeping_.load()) {
    // Taking the lock orders the notify after the thread's wait has begun.
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_one();
  }
}

void PublisherNew::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.store(true);
  }
  wake_.notify_one();
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

void PublisherNew::waitForWork() {
  if (spin_.count() > 0) {
    const auto spinEnd = std::chrono::steady_clock::now() + spin_;
    do {
      if (pending_.load() || stopped_.load()) return;
    } while (std::chrono::steady_clock::now() < spinEnd);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  sleeping_.store(true);
  wake_.wait(lock, [this] { return pending_.load() || stopped_.load(); });
  sleeping_.store(false);
}

void PublisherNew::run() {
  for (;;) {
    waitForWork();
    if (stopped_.load()) return;
    // Cleared before the push: an update during the push asks for one more.
    if (pending_.exchange(false)) consumer_->push();
  }
}

}  // namespace RTC
