#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

// A process the bench started: its standard input and output are pipes to us (commands down, lines
// up), its standard error is appended to a log file. The destructor closes its input, gives it a
// moment to leave on its own, then kills (SIGKILL) and reaps it: only processes we started, by id.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& logPath);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // One line of its standard output without the newline; false on timeout or end of output.
  bool readLine(std::string& line, std::chrono::milliseconds timeout);
  // Reads lines until one starts with `prefix`; that line goes to `line`.
  bool readLineStartingWith(const std::string& prefix, std::string& line, std::chrono::milliseconds timeout);
  bool writeLine(const std::string& line);
  void closeInput();

  bool signal(int sig);
  // True once the process has ended (and was reaped) within `timeout`.
  bool wait(std::chrono::milliseconds timeout);

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  int in_ = -1;   // its standard input
  int out_ = -1;  // its standard output
  std::string buffered_;
  bool reaped_ = false;
};

}  // namespace bench
