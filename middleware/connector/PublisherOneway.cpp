#include "middleware/connector/PublisherOneway.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include "middleware/connector/PublisherFlush.h"

namespace RTC {
namespace {

// Sends in the writer's thread, and holds its place among those that do for its life.
class PublisherOnewayInWriter : public PublisherFlush {
 public:
  PublisherOnewayInWriter(std::unique_ptr<InPortConsumer> consumer,
                          std::unique_ptr<SendLanes::WriterSlot> slot)
      : PublisherFlush(std::move(consumer)), slot_(std::move(slot)) {}

 private:
  const std::unique_ptr<SendLanes::WriterSlot> slot_;
};

}  // namespace

std::shared_ptr<PublisherBase> makeOnewayNewPublisher(std::unique_ptr<InPortConsumer> consumer,
                                                      std::shared_ptr<SendLanes> lanes) {
  if (std::unique_ptr<SendLanes::WriterSlot> slot = SendLanes::takeWriterSlot(lanes))
    return std::make_shared<PublisherOnewayInWriter>(std::move(consumer), std::move(slot));
  return std::make_shared<PublisherOneway>(std::move(consumer), std::make_unique<ConnectorStatistics>(),
                                           MonotonicClock::steady(), std::move(lanes));
}

PublisherOneway::PublisherOneway(std::unique_ptr<InPortConsumer> consumer,
                                 std::unique_ptr<ConnectorStatistics> statistics, const MonotonicClock& clock,
                                 std::shared_ptr<SendLanes> lanes)
    : ConnectorPublisher(std::move(consumer), std::move(statistics)),
      lanes_(std::move(lanes)),
      lane_(lanes_->next()),
      catchUpWorker_(clock) {
  if (statistics_) catchUpWorker_.start([this](WorkerThread& worker) { catchUp(worker); });
}

PublisherOneway::~PublisherOneway() { stop(); }

void PublisherOneway::update() {
  bool paused = false;
  {
    MutexLock lock(mutex_);
    if (stopped_) return;
    if (statistics_) {
      statistics_->countWritten();
      paused = statistics_->backoff().pausedNow();
      if (paused) statistics_->countBackedOff();
    }
    pending_ = true;
    // Under the lock, so that stop() cannot cancel between the look at stopped_ and the post.
    if (!paused) lane_.post(this);
  }
  if (paused) catchUpWorker_.wake();
}

void PublisherOneway::run() {
  {
    MutexLock lock(mutex_);
    if (stopped_ || !pending_) return;
    if (statistics_ && statistics_->backoff().pausedNow()) {
      lock.unlock();
      catchUpWorker_.wake();  // the newest sample goes when the pause is over
      return;
    }
    // Cleared before the send: an update during it posts one more.
    pending_ = false;
  }
  consumer_->push();
}

void PublisherOneway::stop() {
  {
    MutexLock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  catchUpWorker_.stop();
  lane_.cancel(this);
}

void PublisherOneway::catchUp(WorkerThread& worker) {
  ConnectorBackoff& backoff = statistics_->backoff();
  for (;;) {
    WorkerThread::TimePoint until = WorkerThread::TimePoint::max();  // nothing owed: wait for a wake
    {
      MutexLock lock(mutex_);
      if (stopped_) return;
      if (pending_) {
        const std::int64_t remaining = backoff.remainingNs(backoff.now());
        if (remaining <= 0) {
          lane_.post(this);
        } else {
          until = worker.now() + std::chrono::nanoseconds(remaining);
        }
      }
    }
    // Whoever owes a send wakes the worker after setting pending_, and the wake-up is latched.
    if (worker.waitUntil(until) == WorkerThread::Wait::Stopped) return;
  }
}

}  // namespace RTC
