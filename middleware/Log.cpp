#include "middleware/Log.h"

#include <cstdio>
#include <mutex>

namespace RTC {
namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& programName() {
  static std::string name = "vantrel";
  return name;
}

}  // namespace

void setLogProgramName(const std::string& name) {
  std::lock_guard<std::mutex> lock(logMutex());
  const auto slash = name.find_last_of('/');
  programName() = slash == std::string::npos ? name : name.substr(slash + 1);
}

void logLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(logMutex());
  std::fprintf(stderr, "%s: %s\n", programName().c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace RTC
