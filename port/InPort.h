#pragma once

#include <cstdint>
#include <string>

#include "port/PortHooks.h"
#include "port/RingBuffer.h"

namespace RTC {

// A typed in-port: a named ring buffer bound to its owner's variable. The transport stores into it
// through BufferBase<T>::write(); the owner takes the newest sample with read(), which also fills
// the bound variable.
//
// Threads: write() from any number of threads (ORB workers, a pulling consumer); read() from the
// owner's one thread, the only one that touches the bound variable. The wait settings and the hooks
// are fixed before the port is shared. Hooks run outside the buffer lock.
template <class T, template <class> class Buffer>
class InPort : public Buffer<T> {
 public:
  // value is the owner's variable; it must outlive the port. A negative timeout waits without
  // limit; the flags come before the timeouts.
  InPort(const char* name, T& value, std::int32_t bufferLength, bool readBlocking = false,
         bool writeBlocking = false, std::int32_t readTimeoutUsec = 0, std::int32_t writeTimeoutUsec = 0);
  ~InPort() override = default;

  // Always stores unless the buffer reports full and an overflow handler takes the value.
  bool write(const T& value) override;

  // The buffer interface's read(T&) stays the plain buffer's.
  using Buffer<T>::read;
  // Delivers the newest sample, marks it read, and stores it into the bound variable. Never fails:
  // with nothing unread it delivers the underflow handler's value if one is set, else the newest
  // slot again (the last sample, or the all-zero sample before the first store).
  T read();

  // Valid while the port lives.
  virtual const char* name() const;
  // Reserved for subclasses; the port itself never calls it.
  virtual void reserved(std::int32_t /*arg*/) {}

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
  // An in-port's wait only yields between its polls.
  static constexpr std::int32_t kPauseMsec = 0;

  // Without an underflow handler a read always takes the newest slot; with one it takes only an
  // unread sample and returns false otherwise.
  bool takeForRead(T& into);

  std::string portName;
  T& boundValue;  // touched only by the reading thread
  PortHooks<T> hooks;
};

template <class T, template <class> class Buffer>
InPort<T, Buffer>::InPort(const char* name, T& value, std::int32_t bufferLength, bool readBlocking,
                          bool writeBlocking, std::int32_t readTimeoutUsec, std::int32_t writeTimeoutUsec)
    : Buffer<T>(bufferLength),
      portName(name != nullptr ? name : ""),
      boundValue(value),
      hooks(kPauseMsec, PortWaitSetting{readBlocking, readTimeoutUsec},
            PortWaitSetting{writeBlocking, writeTimeoutUsec}) {}

template <class T, template <class> class Buffer>
bool InPort<T, Buffer>::write(const T& value) {
  return hooks.storeThroughHooks(*this, value, [this](const T& stored) { this->put(stored); });
}

template <class T, template <class> class Buffer>
T InPort<T, Buffer>::read() {
  if (!hooks.takeThroughHooks(*this, boundValue, [this](T& into) { return takeForRead(into); })) {
    boundValue = hooks.underflowValue();
  }
  return boundValue;
}

template <class T, template <class> class Buffer>
const char* InPort<T, Buffer>::name() const {
  return portName.c_str();
}

template <class T, template <class> class Buffer>
bool InPort<T, Buffer>::takeForRead(T& into) {
  if (!hooks.hasUnderflowHandler()) {
    this->readNewest(into);
    return true;
  }
  return this->takeUnread(into);
}

}  // namespace RTC
