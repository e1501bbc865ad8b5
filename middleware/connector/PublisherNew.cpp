#include "middleware/connector/PublisherNew.h"

#include <utility>

namespace RTC {

PublisherNew::PublisherNew(std::unique_ptr<InPortConsumer> consumer, std::chrono::microseconds spin,
                           std::unique_ptr<ConnectorStatistics> statistics, const MonotonicClock& clock)
    : ConnectorPublisher(std::move(consumer), std::move(statistics)), spin_(spin), worker_(clock) {
  worker_.start([this](WorkerThread& worker) { run(worker); });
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
  if (sleeping_.load()) worker_.wake();
}

void PublisherNew::stop() { worker_.stop(); }

void PublisherNew::waitForWork(WorkerThread& worker) {
  if (spin_.count() > 0 && backToBack_.load(std::memory_order_relaxed)) {
    const auto spinEnd = std::chrono::steady_clock::now() + spin_;
    do {
      if (pending_.load() || worker.stopRequested()) return;
    } while (std::chrono::steady_clock::now() < spinEnd);
  }
  sleeping_.store(true);
  // A wait may end for a wake-up meant for an earlier update: look again.
  while (!pending_.load() && worker.waitForWake() != WorkerThread::Wait::Stopped) {
  }
  sleeping_.store(false);
}

void PublisherNew::waitOutPause(WorkerThread& worker) {
  ConnectorBackoff& backoff = statistics_->backoff();
  for (;;) {
    const std::int64_t remaining = backoff.remainingNs(backoff.now());
    if (remaining <= 0) return;
    // update() does not wake while we are not sleeping_: only stop() (or a stale wake-up, after
    // which the loop looks again) ends this wait early.
    if (worker.waitUntil(worker.now() + std::chrono::nanoseconds(remaining)) == WorkerThread::Wait::Stopped)
      return;
  }
}

void PublisherNew::run(WorkerThread& worker) {
  for (;;) {
    waitForWork(worker);
    if (worker.stopRequested()) return;
    // The pending update stays set across the pause, so the newest sample goes once it ends.
    if (statistics_ && statistics_->backoff().pausedNow()) {
      waitOutPause(worker);
      continue;
    }
    // Cleared before the push: an update during the push asks for one more.
    if (pending_.exchange(false)) consumer_->push();
  }
}

}  // namespace RTC
