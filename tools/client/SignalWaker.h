#pragma once

#include <atomic>
#include <chrono>

namespace vantrel::tools {

// Lets the main thread of a long-running command wait for the next thing to do: a deadline, a
// notify() from another thread, or SIGINT/SIGTERM (Ctrl-C), whose handler only writes a byte into a
// pipe. One instance at a time; the constructor installs the handlers, the destructor restores the
// default ones.
class SignalWaker {
 public:
  SignalWaker();
  ~SignalWaker();

  SignalWaker(const SignalWaker&) = delete;
  SignalWaker& operator=(const SignalWaker&) = delete;

  // Any thread.
  void notify();
  // Main thread: waits until woken or `timeout` passed; true when woken.
  bool wait(std::chrono::milliseconds timeout);
  bool interrupted() const;

 private:
  int pipe_[2] = {-1, -1};
};

}  // namespace vantrel::tools
