#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tools/client/PortViews.h"

namespace vantrel::tools {

class Resolver;

// The components behind the addresses a live view was given. A view starts as soon as one of them
// answers; the others are shown as unreachable and looked for again, so that one process that is
// down, or started later, costs a line in the view, not the view.
class TargetWatch {
 public:
  TargetWatch(Resolver& resolver, std::vector<std::string> targets, std::vector<std::string> types);

  // Looks for the targets not found yet; the first call tries every target, later ones at most
  // once per `retryEvery`. True when components were found.
  bool refresh(std::chrono::milliseconds retryEvery = std::chrono::seconds(2));

  // Every component found so far, in the order of the targets that found them.
  const std::vector<Component>& components() const { return components_; }
  // (target, reason) of each target that has not answered yet.
  const std::vector<std::pair<std::string, std::string>>& missing() const { return missing_; }

 private:
  Resolver& resolver_;
  std::vector<std::string> types_;
  std::vector<std::string> pending_;
  std::vector<Component> components_;
  std::vector<std::pair<std::string, std::string>> missing_;
  std::chrono::steady_clock::time_point lastTry_{};
  bool tried_ = false;
};

}  // namespace vantrel::tools
