#pragma once

#include <atomic>
#include <thread>

#include "tools/client/SignalWaker.h"

namespace vantrel::tools {

// Pause and resume for play: SIGTSTP (Ctrl-Z) pauses instead of stopping the process, SIGCONT
// resumes, and on a terminal the space bar toggles. Each change wakes `waker`, so a player that
// waits for its next message sees it at once.
//
// The handlers only flip an atomic flag and write a byte to the waker's pipe. On a terminal a
// thread of this object's own reads the keys (the terminal in non-canonical mode, restored on
// destruction); it ends when the object goes. One instance at a time, owned by the main thread.
class PlayPause {
 public:
  explicit PlayPause(SignalWaker& waker);
  ~PlayPause();

  PlayPause(const PlayPause&) = delete;
  PlayPause& operator=(const PlayPause&) = delete;

  bool paused() const;
  // True on a terminal, where the space bar works too.
  bool keys() const { return keys_.joinable(); }

 private:
  void readKeys(int stopFd);

  SignalWaker& waker_;
  int stopPipe_[2] = {-1, -1};
  bool terminalChanged_ = false;
  std::thread keys_;
};

}  // namespace vantrel::tools
