#pragma once

namespace RTC {

// The hooks a typed port can call around its stores and takes. A port holds each by a plain
// pointer and never owns or deletes it: the installer keeps the object alive for the port's life.
// Every hook runs in the thread that called the port operation, with no buffer lock held, so a hook
// may call back into the port.

// Told each value handed to write(), before the port does anything else.
template <class T>
class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  virtual void operator()(const T& value) = 0;
};

// Its result is stored in place of the value handed to write().
template <class T>
class WriteTransform {
 public:
  virtual ~WriteTransform() = default;
  virtual T operator()(const T& value) = 0;
};

// Told at the start of each read, before any wait.
template <class T>
class ReadObserver {
 public:
  virtual ~ReadObserver() = default;
  virtual void operator()() = 0;
};

// Its result is delivered in place of the newest sample.
template <class T>
class ReadTransform {
 public:
  virtual ~ReadTransform() = default;
  virtual T operator()(const T& newest) = 0;
};

// Receives the value that write() did not store because the buffer was full.
template <class T>
class OverflowHandler {
 public:
  virtual ~OverflowHandler() = default;
  virtual void operator()(const T& value) = 0;
};

// Supplies the value a read delivers when no unread sample was there.
template <class T>
class UnderflowHandler {
 public:
  virtual ~UnderflowHandler() = default;
  virtual T operator()() = 0;
};

}  // namespace RTC
