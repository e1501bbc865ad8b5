#pragma once

namespace CLI {
class App;
}

namespace vantrel::tools {

// Ends the help of each subcommand with examples to paste, after what its own file says: one table
// for them all, so that `mwctl COMMAND --help` and the manual page show the same lines.
void addCommandExamples(CLI::App& app);

}  // namespace vantrel::tools
