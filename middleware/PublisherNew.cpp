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
  if (statistics_) {
    statistics_->countWritten();
    if (statistics_->backoff().pausedNow()) statistics_->countBackedOff();
  }
  if (spin_.count() > 0) {
    // Spinning pays only when writes come closer together than the spin; at the usual rates (one
    // write per millisecond) it would burn the core for nothing, so remember which case this is.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t previous = lastUpdateNs_.exchange(now, std::memory_order_relaxed);
    const std::int64_t spinNs = std::chrono::duration_cast<std::chrono::nanoseconds>(spin_).count();
    backToBack_.store(previous != 0 && now - previous < spinNs, std::memory_order_relaxed);
  }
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
  if (spin_.count() > 0 && backToBack_.load(std::memory_order_relaxed)) {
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

void PublisherNew::waitOutPause() {
  ConnectorBackoff& backoff = statistics_->backoff();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopped_.load()) return;
    const std::int64_t remaining = backoff.remainingNs(backoff.now());
    if (remaining <= 0) return;
    // update() does not notify while we are not sleeping_: only stop() ends this wait early.
    wake_.wait_for(lock, std::chrono::nanoseconds(remaining), [this] { return stopped_.load(); });
  }
}

void PublisherNew::run() {
  for (;;) {
    waitForWork();
    if (stopped_.load()) return;
    // The pending update stays set across the pause, so the newest sample goes once it ends.
    if (statistics_ && statistics_->backoff().pausedNow()) {
      waitOutPause();
      continue;
    }
    // Cleared before the push: an update during the push asks for one more.
    if (pending_.exchange(false)) consumer_->push();
  }
}

}  // namespace RTC
