/*
 * Decides whether the readers of an out-port compete for its samples, from connector counts, and
 * applies that test to a system file. sharedReaderNotes does the counting and sharedReadersProblem
 * holds the rule.
 */
#include "tools/client/SharedReaders.h"

#include <map>
#include <utility>

namespace vantrel::tools {

const char* const kSharedReadersAdvice =
    "give each reader its own out-port (Vantrel: raise BranchNum), or disconnect all but one";

std::string sharedReadersProblem(int push, int pull) {
  // One push and one pull make a problem; a single reader does not, nor do three pulls without a
  // push.
  if (push + pull <= 1 || push == 0) return "";
  return "has " + std::to_string(push) + " push and " + std::to_string(pull) +
         " pull connectors: they share the port's newest sample, so each misses samples another took";
}

std::vector<std::string> sharedReaderNotes(const SystemFile& system) {
  // In file order of each port's first connection, so that the lines follow the file.
  std::vector<std::string> order;
  std::map<std::string, std::pair<int, int>> counts;  // out-port -> (push, pull)
  for (const auto& connection : system.connections) {
    // emplace leaves an existing count alone, so `added` is true only at a port's first connection
    // and `order` holds it once.
    auto [it, added] = counts.emplace(connection.from, std::make_pair(0, 0));
    if (added) order.push_back(connection.from);
    (connection.dataflow == "Pull" ? it->second.second : it->second.first) += 1;
  }
  std::vector<std::string> notes;
  for (const auto& port : order) {
    const std::string problem = sharedReadersProblem(counts[port].first, counts[port].second);
    if (!problem.empty()) notes.push_back(port + " " + problem + " -> " + kSharedReadersAdvice);
  }
  return notes;
}

}  // namespace vantrel::tools
