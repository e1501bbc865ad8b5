#pragma once

#include <cstdint>

#include "middleware/SampleTally.h"

namespace RTC {

// The buffer of a typed port as the transport sees it: providers and consumers hold a port only
// through this interface. The in-port side stores with write(); the out-port side takes with read()
// and readTracked(), and a pulling peer that finds nothing unread is answered with readNewest().
template <class T>
class BufferBase {
 public:
  virtual ~BufferBase() = default;

  virtual std::int32_t length() const = 0;
  // Stores a sample; false only when the buffer refused it.
  virtual bool write(const T& value) = 0;
  // Copies a sample out into value; what false means depends on the buffer.
  virtual bool read(T& value) = 0;
  virtual bool isFull() const = 0;
  virtual bool isEmpty() const = 0;

  // The raw store and the raw accessors under write() and read(). get() and getRef() hand out a
  // reference into the buffer's storage, which a concurrent store may overwrite: code that shares
  // a buffer between threads copies through read() instead.
  virtual void put(const T& value) = 0;
  virtual T& get() = 0;
  virtual T& getRef() = 0;

  // read(), saying in `receipt` which sample the read looked at, so that a connector can account
  // for every sample written (see SampleTally.h). A buffer that keeps no tally reads as read() does
  // and leaves the receipt untracked.
  virtual bool readTracked(T& value, TakeReceipt& receipt) {
    receipt = TakeReceipt{};
    return read(value);
  }
  // The tally so far; all zero for a buffer that keeps none.
  virtual BufferTally tally() const { return BufferTally{}; }

  // Copies the newest sample into value whether or not it was read, and marks it read, as one
  // step under the buffer's own lock. Unlike read(), which a port may override to refuse a sample
  // taken already, this always delivers: before the first store, the all-zero sample.
  virtual void readNewest(T& value) = 0;
  // readNewest(), saying in `receipt` whether this read took the newest sample unread and, in
  // receipt.tally.written, that sample's number (0: nothing stored yet). A buffer that keeps no
  // tally reads as readNewest() does and leaves the receipt untracked.
  virtual void readNewestTracked(T& value, TakeReceipt& receipt) {
    receipt = TakeReceipt{};
    readNewest(value);
  }
};

}  // namespace RTC
