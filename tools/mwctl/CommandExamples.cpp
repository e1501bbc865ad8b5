/*
 * Appends example lines to the help footers of a CLI11 command tree. A static table maps a
 * command's own name to its newline-separated examples, and a recursive walk from the app's direct
 * subcommands applies it at each level. The commands and their footers have to be in place before
 * the call, because the walk reads both at that moment and extends what it finds.
 */
#include "tools/mwctl/CommandExamples.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <string>

namespace vantrel::tools {
namespace {

// The processes of the docs' set-up: a hub at 2810, a source at 2811, a sink at 2812.
const std::map<std::string, const char*>& examples() {
  // Keys are bare command names without their parents, so "config get" is found under "get", and
  // commands of the same name at different levels would share one entry.
  static const std::map<std::string, const char*> table = {
      {"list", "mwctl list 127.0.0.1:2810 127.0.0.1:2811\nmwctl --naming 127.0.0.1:2809 list"},
      {"show", "mwctl show 127.0.0.1:2810/Vantrel0\nmwctl --json show 127.0.0.1:2810/Vantrel0"},
      {"graph", "mwctl graph 127.0.0.1:2810 127.0.0.1:2811 127.0.0.1:2812 | dot -Tpng -o graph.png"},
      {"activate", "mwctl activate 127.0.0.1:2810/Vantrel0"},
      {"deactivate", "mwctl deactivate 127.0.0.1:2810/Vantrel0"},
      {"reset", "mwctl reset 127.0.0.1:2810/Vantrel0 && mwctl activate 127.0.0.1:2810/Vantrel0"},
      {"exit", "mwctl exit 127.0.0.1:2810/Vantrel0"},
      {"get", "mwctl config get 127.0.0.1:2810/Vantrel0 BranchNum"},
      {"set", "mwctl config set 127.0.0.1:2810/Vantrel0 BranchNum 2"},
      {"describe", "mwctl config describe 127.0.0.1:2810/Vantrel0"},
      {"config",
       "mwctl config get 127.0.0.1:2810/Vantrel0\nmwctl config set 127.0.0.1:2810/Vantrel0 BranchNum 2"},
      {"connect",
       "mwctl connect 127.0.0.1:2811/OdomSource0.OdometryOut 127.0.0.1:2810/Vantrel0.OdometryIn "
       "--subscription "
       "flush\nmwctl connect 127.0.0.1:2810/Vantrel0.OdometryOut0 127.0.0.1:2812/OdomSink0.OdometryIn "
       "--pull"},
      {"disconnect", "mwctl disconnect 127.0.0.1:2810/Vantrel0.OdometryOut0 --all"},
      {"echo", "mwctl echo 127.0.0.1:2810/Vantrel0.OdometryOut0 --count 3"},
      {"pub", "mwctl pub 127.0.0.1:2810/Vantrel0.OdometryIn --rate 10 --count 20 1.0 2.0 0.5"},
      {"stats",
       "mwctl stats 127.0.0.1:2810/Vantrel0 --count 2\nmwctl --json stats 127.0.0.1:2810/Vantrel0 --once"},
      {"record",
       "mwctl record 127.0.0.1:2810/Vantrel0.OdometryIn -o run.mcap --duration 2\nmwctl record "
       "127.0.0.1:2810/Vantrel0.OdometryIn -o run-ros2.mcap --profile ros2 --duration 2"},
      {"play", "mwctl play run.mcap --map Vantrel0.OdometryIn=127.0.0.1:2810/Vantrel0.OdometryIn"},
      {"info", "mwctl info run.mcap"},
      {"hz", "mwctl hz 127.0.0.1:2810/Vantrel0.OdometryOut0 --count 2"},
      {"bw", "mwctl bw 127.0.0.1:2810/Vantrel0.OdometryOut0 --count 2"},
      {"top", "mwctl top 127.0.0.1:2810 127.0.0.1:2811 127.0.0.1:2812 --once"},
      {"save", "mwctl save 127.0.0.1:2810 127.0.0.1:2811 127.0.0.1:2812 > system.yaml"},
      {"apply", "mwctl apply system.yaml"},
      {"doctor", "mwctl doctor 127.0.0.1:2810 127.0.0.1:2811 127.0.0.1:2812"},
      {"foxglove",
       "mwctl foxglove 127.0.0.1:2810 127.0.0.1:2811 127.0.0.1:2812   # then ws://127.0.0.1:8765 in "
       "Foxglove\n"
       "mwctl foxglove --profile ros2 127.0.0.1:2810"},
      {"dashboard",
       "mwctl dashboard 127.0.0.1:2810 127.0.0.1:2811 127.0.0.1:2812   # then open http://127.0.0.1:8080/"},
  };
  return table;
}

// A command without an entry keeps its footer as it is, but its subcommands are still visited.
void addTo(CLI::App& command) {
  const auto found = examples().find(command.get_name());
  if (found != examples().end()) {
    const std::string text = found->second;
    std::string lines;
    // Splits at newlines and indents each piece. For "a\nb" (size 3) the first pass takes [0,1)
    // and moves start to 2; the second finds no newline, so end is 3 and start becomes 4, which
    // ends the loop. Without the min, npos + 1 would wrap to 0 and the loop would start over.
    for (std::string::size_type start = 0; start <= text.size();) {
      const auto end = std::min(text.find('\n', start), text.size());
      lines += "\n  " + text.substr(start, end - start);
      start = end + 1;
    }
    // The command's own footer stays in front; a newline is put between only when there is text
    // that does not already end in one.
    const std::string footer = command.get_footer();
    command.footer(footer + (footer.empty() || footer.back() == '\n' ? "" : "\n") +
                   (text.find('\n') == std::string::npos ? "Example:" : "Examples:") + lines);
  }
  // The empty filter makes CLI11 return the declared subcommands; the overload without an argument
  // returns those parsed on the command line.
  for (CLI::App* sub : command.get_subcommands({})) addTo(*sub);
}

}  // namespace

// Starts below the app, so the app's own footer is left alone.
void addCommandExamples(CLI::App& app) {
  for (CLI::App* command : app.get_subcommands({})) addTo(*command);
}

}  // namespace vantrel::tools
