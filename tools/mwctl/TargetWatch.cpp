/*
 * Keeps a shrinking list of targets still to be found and a growing list of the components found
 * so far. Each pass asks one target at a time, so a ToolError or an empty answer from one leaves
 * the others unaffected, and the pending and missing lists are rebuilt together.
 */
#include "tools/mwctl/TargetWatch.h"

#include "tools/client/Resolver.h"
#include "tools/client/ToolError.h"

namespace vantrel::tools {

TargetWatch::TargetWatch(Resolver& resolver, std::vector<std::string> targets, std::vector<std::string> types)
    : resolver_(resolver), types_(std::move(types)), pending_(std::move(targets)) {}

bool TargetWatch::refresh(std::chrono::milliseconds retryEvery) {
  const auto now = std::chrono::steady_clock::now();
  if (pending_.empty() || (tried_ && now - lastTry_ < retryEvery)) return false;
  tried_ = true;
  lastTry_ = now;
  bool found = false;
  std::vector<std::string> still;
  // Cleared only after the early return, so a throttled call keeps the reasons from the last real
  // pass.
  missing_.clear();
  for (const auto& target : pending_) {
    try {
      Listing listing = collectComponents(resolver_, {target}, types_);
      if (listing.components.empty()) {
        still.push_back(target);
        missing_.emplace_back(target, "no components found at " + target);
        continue;
      }
      for (auto& c : listing.components) components_.push_back(std::move(c));
      found = true;
    } catch (const ToolError& e) {
      still.push_back(target);
      missing_.emplace_back(target, e.what());
    }
  }
  pending_ = std::move(still);
  return found;
}

}  // namespace vantrel::tools
