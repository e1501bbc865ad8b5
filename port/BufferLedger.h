#pragma once

#include "middleware/statistics/SampleTally.h"
#include "port/BufferBase.h"
#include "port/OutPort.h"
#include "port/RingBuffer.h"

namespace RTC {

// A connector's view of the buffer it reads: the buffer interface, plus the takes that say which
// sample they looked at and the tally, so that the connector can account for every sample written.
// Only the ring buffer keeps a tally, and only the typed out-port reads with a receipt; for any
// other buffer the receipts stay untracked, the tally is all zero, and the reads are the buffer
// interface's. The buffer's kind is found once, here, so the takes dispatch on a pointer.
//
// Held by value by a transport object; copies view the same buffer, which must outlive them all.
template <class T>
class BufferLedger {
 public:
  explicit BufferLedger(BufferBase<T>& buffer)
      : buffer_(&buffer),
        ring_(dynamic_cast<RingBuffer<T>*>(&buffer)),
        port_(dynamic_cast<OutPort<T, RingBuffer>*>(&buffer)) {}

  BufferBase<T>& buffer() const { return *buffer_; }

  // The buffer's read(), with the receipt of the take.
  bool read(T& value, TakeReceipt& receipt) const {
    if (port_ != nullptr) return port_->readTracked(value, receipt);
    receipt = TakeReceipt{};
    return buffer_->read(value);
  }

  // The newest sample whether or not it was read, marked read, with the receipt of the take; past
  // the port's hooks. A buffer that is no ring offers no locked copy of its newest sample: value
  // is left as it is rather than copied from a slot that a store may be overwriting.
  void readNewest(T& value, TakeReceipt& receipt) const {
    receipt = TakeReceipt{};
    if (ring_ != nullptr) ring_->readNewestTracked(value, receipt);
  }

  BufferTally tally() const { return ring_ != nullptr ? ring_->tally() : BufferTally{}; }

 private:
  BufferBase<T>* buffer_;
  RingBuffer<T>* ring_;           // null: the buffer keeps no tally
  OutPort<T, RingBuffer>* port_;  // null: reads carry no receipt
};

}  // namespace RTC
