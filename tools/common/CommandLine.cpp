/*
 * Runs CLI11's parse and turns the exceptions it ends with into printed text and an exit status.
 */
#include "tools/common/CommandLine.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace vantrel::tools {

// The help and version handlers must stay above ParseError, their base class in CLI11, or they
// would be reported as refusals with status 2.
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv, const CommandLineRefusal& refusal) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    const std::string reason = refusal.reason ? refusal.reason(e) : std::string(e.what());
    std::cerr << app.get_name() << ": " << reason << " (" << refusal.hint << ")\n";
    return 2;
  }
  return std::nullopt;
}

}  // namespace vantrel::tools
