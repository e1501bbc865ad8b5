/*
 * Writes log lines to standard error behind a program name that all threads share under one mutex.
 */
#include "middleware/Log.h"

#include <cstdio>

#include "middleware/Mutex.h"

namespace RTC {
namespace {

// The mutex also keeps lines from several threads whole on stderr.
struct LogState {
  Mutex mutex;
  std::string programName GUARDED_BY(mutex) = "vantrel";
};

// Built on first use, so logging works even from another file's static initialisers.
LogState& logState() {
  static LogState state;
  return state;
}

}  // namespace

void setLogProgramName(const std::string& name) {
  LogState& log = logState();
  MutexLock lock(log.mutex);
  // "/usr/bin/vantrel" becomes "vantrel"; a name without a slash is kept whole.
  const auto slash = name.find_last_of('/');
  log.programName = slash == std::string::npos ? name : name.substr(slash + 1);
}

void logLine(const std::string& text) {
  LogState& log = logState();
  MutexLock lock(log.mutex);
  std::fprintf(stderr, "%s: %s\n", log.programName.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace RTC
