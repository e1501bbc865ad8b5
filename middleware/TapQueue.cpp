/*
 * Passes samples from writers to a poller through a bounded queue that drops the newcomer when
 * full and keeps what is waiting.
 */
#include "middleware/TapQueue.h"

#include <utility>

namespace RTC {

// Zero becomes one, since a capacity of zero would drop every sample.
TapQueue::TapQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void TapQueue::offer(const std::uint8_t* cdr, std::size_t size, std::uint64_t arrivalNs) {
  // The copy is made before the lock, so the poller never waits for it.
  TapRecord record;
  record.arrivalNs = arrivalNs;
  record.cdr.assign(cdr, cdr + size);
  {
    MutexLock lock(mutex_);
    // With capacity 2 and two records waiting, a third is counted as dropped and wakes nobody.
    if (closed_ || records_.size() >= capacity_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    records_.push_back(std::move(record));
  }
  ready_.signal();
}

void TapQueue::take(std::vector<TapRecord>& out, std::size_t max, std::chrono::milliseconds wait) {
  if (max == 0) return;
  MutexLock lock(mutex_);
  if (wait.count() > 0) {
    // An absolute deadline, so waking without a record does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (records_.empty() && !closed_) {
      if (!ready_.waitUntil(deadline)) break;
    }
  }
  // Also runs after close(), so records queued earlier are still delivered.
  while (!records_.empty() && max > 0) {
    out.push_back(std::move(records_.front()));
    records_.pop_front();
    --max;
  }
}

void TapQueue::close() {
  {
    MutexLock lock(mutex_);
    closed_ = true;
  }
  ready_.signalAll();
}

bool TapQueue::closed() const {
  MutexLock lock(mutex_);
  return closed_;
}

bool TapQueue::empty() const {
  MutexLock lock(mutex_);
  return records_.empty();
}

}  // namespace RTC
