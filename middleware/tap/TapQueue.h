#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "middleware/base/Mutex.h"
#include "middleware/tap/TapBudget.h"

namespace RTC {

// One sample as a tap saw it: when the port saw it and its CDR encapsulation.
struct TapRecord {
  std::uint64_t arrivalNs = 0;  // CLOCK_REALTIME
  std::vector<std::uint8_t> cdr;
};

// The bounded queue of one tap. The port's writer pushes, one remote poller takes.
//
// Bounded twice: by `capacity` records and by the bytes of its reservation of the process's tap
// budget (recordBytes() each, beside kFixedBytes of its own), so that samples larger than the ones
// the reservation was made for fill it sooner instead of overdrawing the budget. A batch moved out
// by take() is the poller's until its reply is sent.
//
// Threads: offer() runs in the port's writing thread (the execution context for an out-port, ORB
// workers for an in-port, several at once); take() in the ORB thread of a poll; close() in any.
// mutex_ guards records_ and closed_ and is held only to move records in or out, never while
// copying a batch into a reply, so the writer waits at most for a few pointer moves and never for
// the poller's network.
class TapQueue {
 public:
  // Holds `reservation` until it goes; the records may take its bytes beyond kFixedBytes.
  TapQueue(std::size_t capacity, TapBudget::Reservation reservation);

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

  // What a queued record of a `cdrSize`-byte sample costs: its slot in the deque and the heap block
  // of its bytes (the allocator's header, rounded up to its 16-byte granule).
  static std::size_t recordBytes(std::size_t cdrSize);
  // The reservation a queue of `capacity` records of `cdrSize`-byte samples needs.
  static std::uint64_t reservationFor(std::size_t capacity, std::size_t cdrSize);
  // The queue's own cost, whatever it holds: the object, its deque's first block and map, the
  // tap's entries in the service and in the port.
  static constexpr std::size_t kFixedBytes = 1024;

 private:
  const std::size_t capacity_;
  const TapBudget::Reservation reservation_;
  const std::size_t byteLimit_;
  std::atomic<std::uint64_t> dropped_{0};
  mutable Mutex mutex_;
  CondVar ready_{mutex_};  // a record came in, or the queue closed
  std::deque<TapRecord> records_ VANTREL_GUARDED_BY(mutex_);
  std::size_t bytes_ VANTREL_GUARDED_BY(mutex_) = 0;  // recordBytes() of every record in records_
  bool closed_ VANTREL_GUARDED_BY(mutex_) = false;
};

}  // namespace RTC
