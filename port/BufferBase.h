#pragma once

#include <cstdint>

#include "middleware/SampleTally.h"

namespace RTC {

// The buffer of a typed port as the transport sees it: providers and consumers hold a port only
// through this interface and call only write() (in-port side) and read() (out-port side).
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
};

}  // namespace RTC
