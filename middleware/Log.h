#pragma once

#include <string>

namespace RTC {

// One line on standard error, prefixed with the program's name: "vantrel: <text>".
// Safe to call from any thread; lines from different threads never interleave.
void logLine(const std::string& text);

// The prefix used by logLine; the manager sets it from argv[0].
void setLogProgramName(const std::string& name);

}  // namespace RTC
