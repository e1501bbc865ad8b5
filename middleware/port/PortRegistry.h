#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "middleware/port/PortBase.h"

namespace RTC {

// The ports of one component by name, in the order they were added. Adding, finding and taking
// one out cost the same with ten ports or ten thousand, so a component that builds and withdraws
// many ports one by one does not slow down with their number.
//
// Not thread-safe: the component's port registry lock guards it.
class PortRegistry {
 public:
  // Takes the port; false (and `port` left with the caller) when one of the same name is present.
  bool add(std::unique_ptr<PortBase>& port);
  bool contains(const std::string& name) const { return byName_.count(name) != 0; }
  // The port of that name, handed over to the caller; null when absent.
  std::unique_ptr<PortBase> take(const std::string& name);
  std::vector<std::unique_ptr<PortBase>> takeAll();
  std::size_t size() const { return ports_.size(); }

  using List = std::list<std::unique_ptr<PortBase>>;
  List::const_iterator begin() const { return ports_.begin(); }
  List::const_iterator end() const { return ports_.end(); }

 private:
  List ports_;
  std::unordered_map<std::string, List::iterator> byName_;
};

}  // namespace RTC
