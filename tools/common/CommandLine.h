#pragma once

#include <functional>
#include <optional>
#include <string>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace vantrel::tools {

// How a tool words a command line it refuses: "TOOL: REASON (HINT)", TOOL being app.get_name().
struct CommandLineRefusal {
  std::string hint = "try --help";
  // The reason for CLI11's error; CLI11's own text when unset.
  std::function<std::string(const CLI::ParseError&)> reason;
};

// Parses every tool's command line the same way. nullopt when the tool goes on; otherwise the
// status main returns: 0 after --help, --help-all or --version printed on standard output, 2
// after one line on standard error.
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv,
                                    const CommandLineRefusal& refusal = {});

}  // namespace vantrel::tools
