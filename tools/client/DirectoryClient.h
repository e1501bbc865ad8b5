#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Directory.hh"
#include "tools/client/Resolver.h"

namespace vantrel::tools {

// What the directory of the process at HOST:PORT says it hosts.
struct ProcessListing {
  std::string hostPort;
  std::string program;  // "vantrel", "odom-sink"
  std::string process;  // "HOST:PID"
  // `process` taken apart; empty and -1 when it is not of that form (an older build).
  std::string host;
  long pid = -1;
  std::string endpoint;
  struct Entry {
    std::string instance;
    std::string type;
    RTC::RTObject_var ref;
  };
  std::vector<Entry> components;
};

// Asks the directory of HOST:PORT. Empty when the process answers but serves no directory (an
// older build); ToolError when nothing answers there.
std::optional<ProcessListing> readDirectory(Resolver& resolver, const std::string& hostPort,
                                            const std::string& scheme = "corbaloc::");

}  // namespace vantrel::tools
