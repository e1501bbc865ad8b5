#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantrel_test {

// A child process the test started; its standard output and error go to files that the test reads.
// The destructor kills (SIGKILL) and reaps it if it still runs: only processes we started, by id.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool signal(int sig);
  // Waits up to `timeout` for the process to end. True when it ended; status via exitCode/termSignal.
  bool wait(std::chrono::milliseconds timeout);
  bool running();
  int exitCode() const { return exitCode_; }      // -1 unless it exited
  int termSignal() const { return termSignal_; }  // 0 unless a signal ended it

  std::string out() const;  // what it wrote so far on standard output
  std::string err() const;
  // Waits up to `timeout` for `text` to appear on standard output (or error, with fromErr).
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout, bool fromErr = false);

 private:
  bool reap(bool block);
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
  int termSignal_ = 0;
  std::string outPath_;
  std::string errPath_;
};

// A TCP port on 127.0.0.1 that was free a moment ago, below the ephemeral range, never the same twice
// in one process.
int freeLoopbackPort();

// Directory of the test executables and the built programs: set by CMake.
std::string buildDir();

}  // namespace vantrel_test
