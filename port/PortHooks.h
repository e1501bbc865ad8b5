#pragma once

#include <cstdint>

#include "port/BufferBase.h"
#include "port/PortCallback.h"
#include "port/PortWait.h"

namespace RTC {

// How long a typed port's store waits while its buffer is full, or its take while nothing is
// unread. A negative timeout waits without limit.
struct PortWaitSetting {
  bool blocking = false;
  std::int32_t timeoutUsec = 0;
};

// What the typed in-port and out-port wrap around their buffer's store and take: the six hooks and
// the two waits. Each port holds one as a member and keeps what differs (where a take lands,
// whether a refused take is an error, what follows a store), calling storeThroughHooks() and
// takeThroughHooks().
//
// Threads: the hooks and waits are set before the port is shared and only read afterwards, so any
// thread may store or take. No lock is held here: the hooks and the pauses of a wait run with the
// buffer unlocked, and each call of the buffer takes its lock on its own.
template <class T>
class PortHooks {
 public:
  // Between the polls of a wait the port pauses pauseMsec (zero: only yields).
  explicit PortHooks(std::int32_t pauseMsec, PortWaitSetting readWait = PortWaitSetting(),
                     PortWaitSetting writeWait = PortWaitSetting())
      : pauseMsec(pauseMsec), readWait(readWait), writeWait(writeWait) {}

  PortHooks(const PortHooks&) = delete;
  PortHooks& operator=(const PortHooks&) = delete;

  // Installed before the port is shared; nullptr removes. The port never owns a hook.
  void setWriteObserver(WriteObserver<T>* hook) { writeObserver = hook; }
  void setWriteTransform(WriteTransform<T>* hook) { writeTransform = hook; }
  void setReadObserver(ReadObserver<T>* hook) { readObserver = hook; }
  void setReadTransform(ReadTransform<T>* hook) { readTransform = hook; }
  void setOverflowHandler(OverflowHandler<T>* hook) { overflowHandler = hook; }
  void setUnderflowHandler(UnderflowHandler<T>* hook) { underflowHandler = hook; }
  // The clock by which the waits keep their limits, installed before the port is shared and never
  // owned; nullptr (the default) is the wall clock.
  void setWaitClock(const TimeOfDay* clock) { waitClock = clock; }
  // Fixed before the port is shared, as the hooks are.
  void setReadWait(PortWaitSetting wait) { readWait = wait; }
  void setWriteWait(PortWaitSetting wait) { writeWait = wait; }

  // Tells the write observer, waits while the buffer is full, and hands the value to the overflow
  // handler if the buffer is still full and a handler is set: then returns false and stores
  // nothing. Otherwise calls store() once with the value to keep (the write transform's result
  // where one is set) and returns true.
  template <class Store>
  bool storeThroughHooks(BufferBase<T>& buffer, const T& value, Store store) const {
    if (writeObserver != nullptr) {
      (*writeObserver)(value);
    }
    portWaitWhile(writeWait.blocking, writeWait.timeoutUsec, pauseMsec, waitClock,
                  [&buffer] { return buffer.isFull(); });
    if (buffer.isFull() && overflowHandler != nullptr) {
      (*overflowHandler)(value);
      return false;
    }
    if (writeTransform != nullptr) {
      store((*writeTransform)(value));
    } else {
      store(value);
    }
    return true;
  }

  // Tells the read observer, waits while the buffer holds nothing unread, then calls take(into)
  // once: with the port's own value where no read transform is set, else with a local whose
  // transformed value then goes into `into`. Returns take()'s result; when it is false, `into` is
  // as take() left it and the underflow handler is the caller's to consult.
  template <class Take>
  bool takeThroughHooks(BufferBase<T>& buffer, T& into, Take take) const {
    if (readObserver != nullptr) {
      (*readObserver)();
    }
    portWaitWhile(readWait.blocking, readWait.timeoutUsec, pauseMsec, waitClock,
                  [&buffer] { return buffer.isEmpty(); });
    if (readTransform == nullptr) {
      return take(into);
    }
    T newest;
    if (!take(newest)) {
      return false;
    }
    into = (*readTransform)(newest);
    return true;
  }

  bool hasUnderflowHandler() const { return underflowHandler != nullptr; }
  // The underflow handler's value; only with a handler set.
  T underflowValue() const { return (*underflowHandler)(); }

 private:
  const std::int32_t pauseMsec;
  PortWaitSetting readWait;
  PortWaitSetting writeWait;
  WriteObserver<T>* writeObserver = nullptr;
  WriteTransform<T>* writeTransform = nullptr;
  ReadObserver<T>* readObserver = nullptr;
  ReadTransform<T>* readTransform = nullptr;
  OverflowHandler<T>* overflowHandler = nullptr;
  UnderflowHandler<T>* underflowHandler = nullptr;
  const TimeOfDay* waitClock = nullptr;
};

}  // namespace RTC
