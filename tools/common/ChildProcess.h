#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantrel::tools {

// One program started by the launcher, in a process group of its own (so a Ctrl-C on the terminal
// reaches the launcher only, which stops the programs in order) and told to end with SIGTERM if
// the launcher dies first. Signals go to the whole group: a wrapper script that does not exec its
// program is stopped together with the program it started. The group's id is the child's pid,
// which the kernel hands to no new process while any member of the group lives.
//
// Owner: the launcher's main thread. Not copyable; the destructor kills the group of a child that
// still runs and reaps the child.
class ChildProcess {
 public:
  ChildProcess(std::string path, std::vector<std::string> args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program with its standard output and error on pipes, whose read ends go to
  // `outFd` and `errFd` (the caller owns them). False with `error` set when it cannot start.
  bool start(int& outFd, int& errFd, std::string& error);
  // Reaps the child when it has ended; what it left in its group is sent SIGTERM. Never blocks.
  bool running();
  // "status 1", "signal 9": how it ended.
  const std::string& howItEnded() const { return ended_; }
  pid_t pid() const { return pid_; }
  // SIGTERM to the group, then SIGKILL to what of it has not ended within `graceMs`; reaps the
  // child and waits (bounded) until the group is empty.
  void stop(int graceMs);
  // True while some process of the child's group still runs (the child itself or what it started).
  bool groupAlive() const;

 private:
  void reaped(int status);
  void signalGroup(int sig) const;
  // Reaps every member of the group that has ended (waiting for all with `block`).
  void reapGroup(bool block);

  const std::string path_;
  const std::vector<std::string> args_;
  pid_t pid_ = -1;
  bool running_ = false;
  std::string ended_;
};

}  // namespace vantrel::tools
