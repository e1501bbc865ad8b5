#include "middleware/base/Log.h"

#include <cstdio>
#include <new>

#include "middleware/base/Mutex.h"

namespace RTC {
namespace {

// The mutex also keeps lines from several threads whole on stderr.
struct LogState {
  Mutex mutex;
  std::string programName VANTREL_GUARDED_BY(mutex) = "vantrel";
};

LogState& logState() {
  static LogState state;
  return state;
}

// The lines of this thread that are being held back, if any.
thread_local HeldLogLines* heldLines = nullptr;

void writeLine(const std::string& text) {
  LogState& log = logState();
  MutexLock lock(log.mutex);
  std::fprintf(stderr, "%s: %s\n", log.programName.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace

HeldLogLines::HeldLogLines() : outer_(heldLines) { heldLines = this; }

HeldLogLines::~HeldLogLines() {
  if (heldLines == this) heldLines = outer_;
}

void HeldLogLines::release() {
  if (heldLines == this) heldLines = outer_;
  for (const auto& line : lines_) logLine(line);
  lines_.clear();
}

void setLogProgramName(const std::string& name) {
  LogState& log = logState();
  MutexLock lock(log.mutex);
  const auto slash = name.find_last_of('/');
  log.programName = slash == std::string::npos ? name : name.substr(slash + 1);
}

void logLine(const std::string& text) {
  if (heldLines != nullptr) {
    try {
      heldLines->lines_.push_back(text);
      return;
    } catch (const std::bad_alloc&) {
      // No room to hold it: better written now than lost.
    }
  }
  writeLine(text);
}

}  // namespace RTC
