/*
 * Holds a tap's samples between the port's writers and a remote poller. A writer's offer() prices
 * the sample, copies it outside the lock, then queues it or counts it as dropped; it never waits
 * for space. take() gives back the price of each record it removes, so bytes_ stays the sum over
 * queued records. After close() offers are refused, but records already queued can still be taken.
 */
#include "middleware/tap/TapQueue.h"

#include <utility>

namespace RTC {

TapQueue::TapQueue(std::size_t capacity, TapBudget::Reservation reservation)
    : capacity_(capacity == 0 ? 1 : capacity),
      reservation_(std::move(reservation)),
      byteLimit_(reservation_.bytes() > kFixedBytes
                     ? static_cast<std::size_t>(reservation_.bytes() - kFixedBytes)
                     : 0) {}

std::size_t TapQueue::recordBytes(std::size_t cdrSize) {
  constexpr std::size_t kHeapHeader = 16;
  constexpr std::size_t kGranule = 16;
  // For 20 bytes the block rounds up to 32, and 16 more for the header makes 48 beside
  // sizeof(TapRecord).
  return sizeof(TapRecord) + kHeapHeader + (cdrSize + kGranule - 1) / kGranule * kGranule;
}

std::uint64_t TapQueue::reservationFor(std::size_t capacity, std::size_t cdrSize) {
  return kFixedBytes + static_cast<std::uint64_t>(capacity) * recordBytes(cdrSize);
}

void TapQueue::offer(const std::uint8_t* cdr, std::size_t size, std::uint64_t arrivalNs) {
  const std::size_t cost = recordBytes(size);
  if (cost > byteLimit_) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The copy is made before the lock, so the poller never waits for it.
  TapRecord record;
  record.arrivalNs = arrivalNs;
  record.cdr.assign(cdr, cdr + size);
  {
    MutexLock lock(mutex_);
    // cost is at most byteLimit_ here, so the subtraction cannot wrap, as the sum bytes_ + cost
    // might.
    if (closed_ || records_.size() >= capacity_ || bytes_ > byteLimit_ - cost) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    bytes_ += cost;
    records_.push_back(std::move(record));
  }
  ready_.signal();
}

void TapQueue::take(std::vector<TapRecord>& out, std::size_t max, std::chrono::milliseconds wait) {
  if (max == 0) return;
  MutexLock lock(mutex_);
  if (wait.count() > 0) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (records_.empty() && !closed_) {
      if (!ready_.waitUntil(deadline)) break;
    }
  }
  while (!records_.empty() && max > 0) {
    // Priced before the move, which empties the vector and would leave bytes_ too high.
    bytes_ -= recordBytes(records_.front().cdr.size());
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
