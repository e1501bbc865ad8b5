#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "middleware/Mutex.h"

namespace RTC {

// One sample as a tap saw it: when the port saw it and its CDR encapsulation.
struct TapRecord {
  std::uint64_t arrivalNs = 0;  // CLOCK_REALTIME
  std::vector<std::uint8_t> cdr;
};

// The bounded queue of one tap. The port's writer pushes, one remote poller takes.
//
// Threads: offer() runs in the port's writing thread (the execution context for an out-port, ORB
// workers for an in-port, several at once); take() in the ORB thread of a poll; close() in any.
// mutex_ guards records_ and closed_ and is held only to move records in or out, never while
// copying a batch into a reply, so the writer waits at most for a few pointer moves and never for
// the poller's network.
class TapQueue {
 public:
  explicit TapQueue(std::size_t capacity);

  TapQueue(const TapQueue&) = delete;
  TapQueue& operator=(const TapQueue&) = delete;

  // Copies the sample in, or counts it as dropped when the queue is full or closed.
  void offer(const std::uint8_t* cdr, std::size_t size, std::uint64_t arrivalNs);

  // Moves up to `max` records into `out`, waiting up to `wait` for the first one. Returns early,
  // possibly empty, once the queue is closed.
  void take(std::vector<TapRecord>& out, std::size_t max, std::chrono::milliseconds wait);

  // No more samples will come (the tap was detached or its port withdrawn). Wakes a waiting take().
  void close();
  bool closed() const;
  bool empty() const;

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  std::atomic<std::uint64_t> dropped_{0};
  mutable Mutex mutex_;
  CondVar ready_{mutex_};  // a record came in, or the queue closed
  std::deque<TapRecord> records_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace RTC
