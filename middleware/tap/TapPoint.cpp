/*
 * Fans each offered sample out to the attached queues; attach() and detach() publish a fresh list
 * while offer() works on the one it picked up.
 */
#include "middleware/tap/TapPoint.h"

#include <algorithm>
#include <chrono>

namespace RTC {

TapPoint::~TapPoint() {
  for (const auto& queue : *queues_) queue->close();
}

void TapPoint::offer(const std::uint8_t* cdr, std::size_t size) {
  std::shared_ptr<const QueueList> queues;
  {
    MutexLock lock(mutex_);
    queues = queues_;
  }
  // One timestamp is taken for all queues.
  const auto arrival = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count());
  // The copied pointer keeps list and queues alive, so a queue detached meanwhile may still be
  // offered this sample.
  for (const auto& queue : *queues) queue->offer(cdr, size, arrival);
}

void TapPoint::attach(std::shared_ptr<TapQueue> queue) {
  MutexLock lock(mutex_);
  auto next = std::make_shared<QueueList>(*queues_);
  next->push_back(std::move(queue));
  attached_.store(next->size(), std::memory_order_relaxed);
  queues_ = std::move(next);
}

void TapPoint::detach(const TapQueue* queue) {
  MutexLock lock(mutex_);
  // Copied, since an offer() may be walking the current list.
  auto next = std::make_shared<QueueList>(*queues_);
  next->erase(std::remove_if(next->begin(), next->end(), [queue](const auto& q) { return q.get() == queue; }),
              next->end());
  attached_.store(next->size(), std::memory_order_relaxed);
  queues_ = std::move(next);
}

}  // namespace RTC
