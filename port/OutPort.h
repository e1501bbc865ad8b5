#pragma once

#include <cstdint>

#include "middleware/port/OutPortBase.h"
#include "port/PortHooks.h"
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
  // notify() once, after the sample can be read: it wakes the publishers and offers the value to
  // the taps.
  bool write(const T& value) override;
  // write(boundValue).
  bool write();
  // Takes the newest sample if it is unread and returns true. Otherwise returns false, leaving
  // value untouched unless an underflow handler supplies one. Never touches the bound variable.
  bool read(T& value) override;
  // read(), saying in `receipt` which sample the read looked at, taken under the same lock as the
  // sample, so that a connector can account for every sample written (see SampleTally.h).
  bool readTracked(T& value, TakeReceipt& receipt);

  // A negative timeout waits without limit; between polls the port sleeps kPauseMsec.
  void setReadWait(bool blocking, std::int32_t timeoutUsec) {
    hooks.setReadWait(PortWaitSetting{blocking, timeoutUsec});
  }
  void setWriteWait(bool blocking, std::int32_t timeoutUsec) {
    hooks.setWriteWait(PortWaitSetting{blocking, timeoutUsec});
  }

  // Installed before the port is shared; nullptr removes. The port never owns a hook.
  void setWriteObserver(WriteObserver<T>* hook) { hooks.setWriteObserver(hook); }
  void setWriteTransform(WriteTransform<T>* hook) { hooks.setWriteTransform(hook); }
  void setReadObserver(ReadObserver<T>* hook) { hooks.setReadObserver(hook); }
  void setReadTransform(ReadTransform<T>* hook) { hooks.setReadTransform(hook); }
  void setOverflowHandler(OverflowHandler<T>* hook) { hooks.setOverflowHandler(hook); }
  void setUnderflowHandler(UnderflowHandler<T>* hook) { hooks.setUnderflowHandler(hook); }
  // The clock of the waits' limits (see PortHooks::setWaitClock).
  void setWaitClock(const TimeOfDay* clock) { hooks.setWaitClock(clock); }

 private:
  static constexpr std::int32_t kPauseMsec = 1;

  T& boundValue;  // touched only by the writing thread
  PortHooks<T> hooks{kPauseMsec};
};

template <class T, template <class> class Buffer>
OutPort<T, Buffer>::OutPort(const char* name, T& value, std::int32_t bufferLength)
    : OutPortBase(name), Buffer<T>(bufferLength), boundValue(value) {
  describeTapSample<T>(*tapPoint());
}

template <class T, template <class> class Buffer>
bool OutPort<T, Buffer>::write(const T& value) {
  return hooks.storeThroughHooks(*this, value, [this](const T& stored) {
    this->put(stored);
    // put() has released the buffer lock: a publisher may read this port from inside notify().
    notify(stored);
  });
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
  if (hooks.takeThroughHooks(*this, value,
                             [this, &receipt](T& into) { return this->takeUnread(into, receipt); })) {
    return true;
  }
  if (hooks.hasUnderflowHandler()) {
    value = hooks.underflowValue();
  }
  return false;
}

}  // namespace RTC
