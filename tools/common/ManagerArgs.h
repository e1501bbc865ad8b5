#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vantrel::tools {

// The manager options a tool passes on: Manager::init parses a strict command line of its own, so
// a tool parses its options first and hands the manager only these.
struct ManagerOptions {
  std::string configFile;         // --config FILE
  std::vector<std::string> sets;  // --set KEY=VALUE, in order
  int port = 0;                   // --port N: listen on 127.0.0.1:N; 0 when not given
};

// Adds --config, --set, --port and --version to the tool's command line (named by app.name()).
void addManagerOptions(CLI::App& app, ManagerOptions& options, int defaultPort);

// The argument vector for Manager::init: the program, the user's --config and --set in their order,
// then the tool's own keys, which win over the user's. The endpoint is 127.0.0.1:--port when given;
// otherwise whatever the user's --set or config file chose; otherwise 127.0.0.1:defaultPort.
std::vector<std::string> managerArguments(const std::string& program, const ManagerOptions& options,
                                          int defaultPort, const std::vector<std::string>& toolSets);

// argc/argv over a vector of strings that outlives them.
class ArgumentVector {
 public:
  explicit ArgumentVector(std::vector<std::string> args);
  int argc() const { return static_cast<int>(pointers_.size()) - 1; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;  // into args_, ending in nullptr
};

}  // namespace vantrel::tools
