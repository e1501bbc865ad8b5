/*
 * Keeps the ports in a list and a map from name to list position; both change together, and list
 * iterators stay valid while other ports come and go.
 */
#include "middleware/port/PortRegistry.h"

namespace RTC {

bool PortRegistry::add(std::unique_ptr<PortBase>& port) {
  const std::string& name = port->getName();
  if (byName_.count(name) != 0) return false;
  ports_.push_back(std::move(port));
  auto last = std::prev(ports_.end());
  byName_.emplace((*last)->getName(), last);
  return true;
}

std::unique_ptr<PortBase> PortRegistry::take(const std::string& name) {
  auto found = byName_.find(name);
  if (found == byName_.end()) return nullptr;
  std::unique_ptr<PortBase> port = std::move(*found->second);
  // The list node goes first: once `found` is erased, the iterator that locates the node is gone.
  ports_.erase(found->second);
  byName_.erase(found);
  return port;
}

std::vector<std::unique_ptr<PortBase>> PortRegistry::takeAll() {
  std::vector<std::unique_ptr<PortBase>> all;
  all.reserve(ports_.size());
  for (auto& port : ports_) all.push_back(std::move(port));
  ports_.clear();
  byName_.clear();
  return all;
}

}  // namespace RTC
