#pragma once

#include <cstdint>

namespace RTC {

// The buffer of a typed port as the transport sees it: providers and consumers hold a port only
// through this interface. The in-port side stores with write(); the out-port side takes with
// read(). What a connector needs beyond these to account for its samples is BufferLedger's.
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
};

}  // namespace RTC
