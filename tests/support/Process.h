#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/common/ChildProcess.h"

namespace vantrel_test {

// A child process the test started (the tools' ChildProcess); its standard input is /dev/null, its
// standard output and error go to files that the test reads. The destructor kills (SIGKILL) and
// reaps it if it still runs: only processes we started, by id.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return child_.pid(); }
  bool signal(int sig) { return child_.signal(sig); }
  // Waits up to `timeout` for the process to end. True when it ended; status via exitCode/termSignal.
  bool wait(std::chrono::milliseconds timeout) { return child_.wait(timeout); }
  bool running() { return child_.running(); }
  int exitCode() const { return child_.exitCode(); }      // -1 unless it exited; 127: could not run
  int termSignal() const { return child_.termSignal(); }  // 0 unless a signal ended it

  std::string out() const;  // what it wrote so far on standard output
  std::string err() const;
  // Waits up to `timeout` for `text` to appear on standard output (or error, with fromErr).
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout, bool fromErr = false);

 private:
  // Before the child: it writes into them, and they outlive it so that a test reads what it left.
  std::string outPath_;
  std::string errPath_;
  vantrel::tools::ChildProcess child_;
};

// A TCP port on 127.0.0.1 that was free a moment ago, below the ephemeral range, never the same twice
// in one process.
int freeLoopbackPort();

// Directory of the test executables and the built programs: set by CMake.
std::string buildDir();

}  // namespace vantrel_test
