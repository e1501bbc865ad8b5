#pragma once

#include <cstdint>

#include "middleware/OutPortBase.h"
#include "port/PortCallback.h"
#include "port/PortWait.h"
#include "port/RingBuffer.h"
#include "port/TapOffer.h"

namespace RTC {

// A typed out-port: the middleware's OutPortBase (name, publishers) joined with a ring buffer and
// bound to its owner's variable. The owner stores with write(), which then wakes the publishers;
// the transport takes the newest unread sample through BufferBase<T>::read().
//
// Threads: write() from the owner's one thread, the only one that touches the bound variable;
// read() from any number of threads (publishers, ORB workers), which share the unread flag: only
// the first read after each write succeeds. The wait settings and the hooks are fixed before the
// port is shared. Hooks and notify() run outside the buffer lock.
template <class T, template <class> class Buffer>
class OutPort : public OutPortBase, public Buffer<T> {
 public:
  // value is the owner's variable; it must outlive the port. The port never waits unless
  // setReadWait() or setWriteWait() says otherwise.
  OutPort(const char* name, T& value, std::int32_t bufferLength);
  ~OutPort() override = default;

  // Stores the value (unless the buffer reports full and an overflow handler takes it), then calls
  // notify() once, after the sample can be read.
  bool write(const T& value) override;
  // write(boundValue).
  bool write();
  // Takes the newest sample if it is unread and returns true. Otherwise returns false, leaving
  // value untouched unless an underflow handler supplies one. Never touches the bound variable.
  bool read(T& value) override;
  // read(), with the receipt of the take (see BufferBase::readTracked).
  bool readTracked(T& value, TakeReceipt& receipt) override;
  BufferTally portTally() const override { return this->tally(); }

  // A negative timeout waits without limit; between polls the port sleeps pollTickUsec.
  void setReadWait(bool blocking, std::int32_t timeoutUsec) {
    readBlocking = blocking;
    readTimeoutUsec = timeoutUsec;
  }
  void setWriteWait(bool blocking, std::int32_t timeoutUsec) {
    writeBlocking = blocking;
    writeTimeoutUsec = timeoutUsec;
  }

  // Installed before the port is shared; nullptr removes. The port never owns a hook.
  void setWriteObserver(WriteObserver<T>* hook) { writeObserver = hook; }
  void setWriteTransform(WriteTransform<T>* hook) { writeTransform = hook; }
  void setReadObserver(ReadObserver<T>* hook) { readObserver = hook; }
  void setReadTransform(ReadTransform<T>* hook) { readTransform = hook; }
  void setOverflowHandler(OverflowHandler<T>* hook) { overflowHandler = hook; }
  void setUnderflowHandler(UnderflowHandler<T>* hook) { underflowHandler = hook; }

 private:
  T& boundValue;  // touched only by the writing thread
  std::int32_t pollTickUsec;
  bool readBlocking;
  std::int32_t readTimeoutUsec;
  bool writeBlocking;
  std::int32_t writeTimeoutUsec;
  WriteObserver<T>* writeObserver = nullptr;
  WriteTransform<T>* writeTransform = nullptr;
  ReadObserver<T>* readObserver = nullptr;
  ReadTransform<T>* readTransform = nullptr;
  OverflowHandler<T>* overflowHandler = nullptr;
  UnderflowHandler<T>* underflowHandler = nullptr;
};

template <class T, template <class> class Buffer>
OutPort<T, Buffer>::OutPort(const char* name, T& value, std::int32_t bufferLength)
    : OutPortBase(name),
      Buffer<T>(bufferLength),
      boundValue(value),
      pollTickUsec(1000),
      readBlocking(false),
      readTimeoutUsec(0),
      writeBlocking(false),
      writeTimeoutUsec(0) {
  tapPoint()->setDataType(sampleRepositoryId<T>());
}

template <class T, template <class> class Buffer>
bool OutPort<T, Buffer>::write(const T& value) {
  if (writeObserver != nullptr) {
    (*writeObserver)(value);
  }
  portWaitWhile(writeBlocking, writeTimeoutUsec, pollTickUsec / 1000, [this] { return this->isFull(); });
  if (this->isFull() && overflowHandler != nullptr) {
    (*overflowHandler)(value);
    return false;
  }
  if (writeTransform != nullptr) {
    const T stored = (*writeTransform)(value);
    this->put(stored);
    notify();
    offerToTaps(*tapPoint(), stored);
    return true;
  }
  this->put(value);
  // put() has released the buffer lock: a publisher may read this port from inside notify().
  notify();
  // After the publishers were woken, so that watching adds nothing to the forwarding latency; the
  // taps see the value as stored, never the buffer itself.
  offerToTaps(*tapPoint(), value);
  return true;
}

template <class T, template <class> class Buffer>
bool OutPort<T, Buffer>::write() {
  return write(boundValue);
}

template <class T, template <class> class Buffer>
bool OutPort<T, Buffer>::read(T& value) {
  TakeReceipt unused;
  return readTracked(value, unused);
}

template <class T, template <class> class Buffer>
bool OutPort<T, Buffer>::readTracked(T& value, TakeReceipt& receipt) {
  if (readObserver != nullptr) {
    (*readObserver)();
  }
  portWaitWhile(readBlocking, readTimeoutUsec, pollTickUsec / 1000, [this] { return this->isEmpty(); });
  if (readTransform == nullptr) {
    if (this->takeUnread(value, receipt)) {
      return true;
    }
  } else {
    T newest;
    if (this->takeUnread(newest, receipt)) {
      value = (*readTransform)(newest);
      return true;
    }
  }
  if (underflowHandler != nullptr) {
    value = (*underflowHandler)();
  }
  return false;
}

}  // namespace RTC
