#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace launch {

// One program started by the launcher, in a process group of its own (so a Ctrl-C on the terminal
// reaches the launcher only, which stops the programs in order) and told to end with SIGTERM if
// the launcher dies first.
//
// Owner: the launcher's main thread. Not copyable; the destructor kills and reaps a child that
// still runs.
class ChildProcess {
 public:
  ChildProcess(std::string path, std::vector<std::string> args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program with its standard output and error on pipes, whose read ends go to
  // `outFd` and `errFd` (the caller owns them). False with `error` set when it cannot start.
  bool start(int& outFd, int& errFd, std::string& error);
  // Reaps the child when it has ended. Never blocks.
  bool running();
  // "status 1", "signal 9": how it ended.
  const std::string& howItEnded() const { return ended_; }
  pid_t pid() const { return pid_; }
  // SIGTERM, then SIGKILL when it has not ended within `graceMs`; reaps it.
  void stop(int graceMs);

 private:
  void reaped(int status);

  const std::string path_;
  const std::vector<std::string> args_;
  pid_t pid_ = -1;
  bool running_ = false;
  std::string ended_;
};

}  // namespace launch
