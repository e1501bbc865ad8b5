#pragma once

#include <string>
#include <vector>

namespace RTC {

// One line on standard error, prefixed with the program's name: "vantrel: <text>".
// Safe to call from any thread; lines from different threads never interleave.
void logLine(const std::string& text);

// The prefix used by logLine; the manager sets it from argv[0].
void setLogProgramName(const std::string& name);

// Holds back the lines that logLine writes in the thread that made it, while it lives: release()
// writes them in order and stops holding; the lines still held when it ends are dropped. The
// manager holds the warnings about a component it is creating: they matter only once the component
// exists, and a program whose creation failed says so in a line of its own. One per thread at a
// time, on the stack; lines of other threads are written as usual.
class HeldLogLines {
 public:
  HeldLogLines();
  ~HeldLogLines();
  HeldLogLines(const HeldLogLines&) = delete;
  HeldLogLines& operator=(const HeldLogLines&) = delete;

  void release();

 private:
  friend void logLine(const std::string& text);

  std::vector<std::string> lines_;
  HeldLogLines* outer_;  // restored when this one ends
};

}  // namespace RTC
