#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantrel::tools {

// Where one standard stream of a child goes.
struct ChildStream {
  enum class Kind { Inherit, Null, Pipe, File };
  Kind kind = Kind::Inherit;
  std::string path;     // File: created when missing
  bool append = false;  // File: appended to instead of truncated

  static ChildStream inherit() { return {}; }
  static ChildStream null() { return {Kind::Null, "", false}; }
  static ChildStream pipe() { return {Kind::Pipe, "", false}; }
  static ChildStream file(std::string path) { return {Kind::File, std::move(path), false}; }
  static ChildStream appendTo(std::string path) { return {Kind::File, std::move(path), true}; }
};

struct ChildOptions {
  ChildStream input = ChildStream::inherit();
  ChildStream output = ChildStream::inherit();
  ChildStream errors = ChildStream::inherit();
  // A process group of its own, so a Ctrl-C on the terminal reaches only us, and signals, stop()
  // and the destructor reach the whole group: a wrapper script that does not exec its program goes
  // together with the program it started. The group's id is the child's pid, which the kernel hands
  // to no new process while any member of the group lives.
  bool ownGroup = false;
  // Sent SIGTERM by the kernel when we die first.
  bool endWithParent = false;
  // A child that aborts on purpose leaves no core file behind.
  bool noCoreFile = false;
  // The destructor closes the child's input, then gives it this long to leave on its own before it
  // is killed: for children that end when their input does.
  std::chrono::milliseconds leaveGrace{0};
};

// A program we started, and only that: every signal goes to its pid (or, with ownGroup, its group),
// never to a process found by name. Not copyable; one thread uses it (its owner). The destructor
// kills (SIGKILL) what still runs and reaps it, and closes the pipes nobody took.
class ChildProcess {
 public:
  ChildProcess(std::string path, std::vector<std::string> args, ChildOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program, once. False with `error` set ("cannot run PATH: REASON") when it cannot
  // start; a program that could not be executed counts as ended with status 127.
  bool start(std::string& error);
  pid_t pid() const { return pid_; }

  // The read end of the output or errors pipe, handed to the caller, who closes it; -1 when the
  // stream is no pipe or was taken already.
  int takeOutput();
  int takeErrors();
  // One line of its output pipe without the newline; false on timeout or at the end of its output.
  bool readLine(std::string& line, std::chrono::milliseconds timeout);
  // Reads lines until one starts with `prefix`; that line goes to `line`.
  bool readLineStartingWith(const std::string& prefix, std::string& line, std::chrono::milliseconds timeout);
  // Writes one line to its input pipe; false when the pipe is closed or broken.
  bool writeLine(const std::string& line);
  void closeInput();

  // Sends `sig` to the child (to its group with ownGroup) while it has not been reaped.
  bool signal(int sig);
  // Reaps the child when it has ended; never blocks. With ownGroup, what the child left in its
  // group is sent SIGTERM: it holds what a restart needs (an endpoint) and goes with its parent.
  bool running();
  // True once the child has ended (and was reaped) within `timeout`.
  bool wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL to what has not ended within `grace`; reaps the child and, with
  // ownGroup, waits (bounded) until the group is empty.
  void stop(std::chrono::milliseconds grace);
  // With ownGroup: true while some process of the group still runs (the child or what it started).
  bool groupAlive() const;

  int exitCode() const { return exitCode_; }      // -1 unless it exited
  int termSignal() const { return termSignal_; }  // 0 unless a signal ended it
  // "status 1", "signal 9": how it ended; empty while it runs.
  const std::string& howItEnded() const { return ended_; }

 private:
  void reaped(int status);
  void kill(int sig) const;
  // Reaps the child (with ownGroup every member of its group) that has ended; with `block` waits
  // for all of them.
  void reap(bool block);

  const std::string path_;
  const std::vector<std::string> args_;
  const ChildOptions options_;
  pid_t pid_ = -1;
  bool running_ = false;
  int exitCode_ = -1;
  int termSignal_ = 0;
  std::string ended_;
  int input_ = -1;        // write end of its input pipe
  int output_ = -1;       // read end of its output pipe
  int errors_ = -1;       // read end of its errors pipe
  std::string buffered_;  // output read past the last line handed out
};

}  // namespace vantrel::tools
