// A component's port registry: registering, withdrawing and finding its port objects and taps.
#include "middleware/component/RTObject.h"

#include "middleware/component/ExecutionContext.h"
#include "middleware/port/PortRegistry.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "middleware/base/Log.h"
#include "middleware/port/PortBase.h"
#include "middleware/tap/PortTapService.h"

namespace RTC {

void RTObject_impl::withdrawAllPorts() {
  // Taps first: none may still wait on a port that is going.
  shutdownTaps();
  std::vector<std::unique_ptr<PortBase>> ports;
  {
    MutexLock lock(portsMutex_);
    refusingPorts_ = true;
    ports = ports_->takeAll();
    withdrawnConnectors_.clear();
  }
  for (auto& port : ports) port->deactivate();
}

bool RTObject_impl::registerPort(PortBase* port) {
  if (port == nullptr) return false;
  std::unique_ptr<PortBase> owned(port);
  const std::string name = port->getName();
  std::string refusal;
  bool duplicate = false;
  RTC::ConnectorProfileList restore;
  {
    MutexLock lock(portsMutex_);
    const std::size_t bound = maxPorts_.load();
    if (refusingPorts_) {
      refusal = instanceName_ + " is shutting down: port \"" + name + "\" is not registered";
    } else if (ports_->contains(name)) {
      duplicate = true;
    } else if (ports_->size() >= bound) {
      refusal = instanceName_ + " has " + std::to_string(bound) +
                " ports, the most component.max_ports allows: port \"" + name + "\" is refused";
    } else {
      port->setOwner(this, instanceName_);
      port->setMaxConnectors(maxConnectors_.load());
      auto kept = withdrawnConnectors_.find(name);
      if (kept != withdrawnConnectors_.end()) {
        restore = kept->second;
        withdrawnConnectors_.erase(kept);
      }
      ports_->add(owned);
    }
  }
  // Past this point the registry owns the port unless it was refused; either way the lock is free,
  // because a refused port's teardown waits for its POA and restoring connectors calls the peers.
  if (duplicate) {
    logLine(instanceName_ + ": a port named \"" + name + "\" exists already; the new one is dropped");
    owned->deactivate();
    return false;
  }
  if (!refusal.empty()) {
    owned->deactivate();
    owned.reset();
    throw PortRefused(refusal);
  }
  // Only this thread withdraws ports while the component lives, so `port` is still registered.
  if (restore.length() == 0) return true;
  try {
    port->restoreConnectors(restore);
  } catch (...) {
    // The caller takes a throwing registration for a port that was never registered and frees
    // the typed port behind it: the registry must not keep this port object.
    std::unique_ptr<PortBase> taken;
    {
      MutexLock lock(portsMutex_);
      taken = ports_->take(name);
    }
    if (taken) taken->deactivate();
    throw;
  }
  return true;
}

bool RTObject_impl::deletePortByName(const char* name) {
  if (name == nullptr) return false;
  std::unique_ptr<PortBase> port;
  {
    MutexLock lock(portsMutex_);
    port = ports_->take(name);
    if (!port) return false;
    RTC::ConnectorProfileList connectors = port->connectorProfiles();
    if (connectors.length() > 0) {
      withdrawnConnectors_[name] = connectors;
    } else {
      withdrawnConnectors_.erase(name);
    }
  }
  // Outside the registry lock: this waits for the port's running calls to end.
  port->deactivate();
  return true;
}

std::string RTObject_impl::portBoundNote() const {
  const auto counts = configAdmin_.valuesCounting("ports");
  if (counts.empty()) return "";
  std::size_t held = 0;
  {
    MutexLock lock(portsMutex_);
    held = ports_->size();
  }
  const std::size_t bound = maxPorts_.load();
  const std::size_t room = bound > held ? bound - held : 0;
  std::string note;
  for (const auto& [name, value] : counts) {
    long long asked = 0;
    try {
      asked = std::stoll(value);
    } catch (const std::exception&) {
      continue;  // not a count: the parameter's own refusal has said so
    }
    if (asked < 0 || static_cast<unsigned long long>(asked) <= room) continue;
    note += "; " + name + " " + value + " is beyond the " + std::to_string(room) +
            " ports that component.max_ports (" + std::to_string(bound) + ") leaves for it";
  }
  return note;
}

std::string RTObject_impl::activationConfigNote() const {
  const std::string note = configAdmin_.inForceNote();
  return note.empty() ? "" : "; it ran with " + note;
}

std::vector<std::string> RTObject_impl::portNames() const {
  MutexLock lock(portsMutex_);
  std::vector<std::string> names;
  names.reserve(ports_->size());
  for (const auto& port : *ports_) names.push_back(port->getName());
  return names;
}

std::shared_ptr<TapPoint> RTObject_impl::findTapPoint(const std::string& name) const {
  const std::string prefix = instanceName_ + ".";
  const std::string local = name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
  MutexLock lock(portsMutex_);
  for (const auto& port : *ports_) {
    if (port->getName() == local || port->getName() == name) return port->tapPoint();
  }
  return nullptr;
}

void RTObject_impl::shutdownTaps() {
  std::unique_ptr<PortTapService> service;
  {
    MutexLock lock(tapMutex_);
    service.swap(tapService_);
  }
  // Outside the lock: shutdown waits for running polls, which never take tapMutex_.
  if (service) service->shutdown();
}

}  // namespace RTC
