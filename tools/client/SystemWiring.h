#pragma once

#include <functional>
#include <string>

#include "tools/client/DirectoryClient.h"
#include "tools/client/Resolver.h"
#include "tools/client/SystemFile.h"

namespace vantrel::tools {

// Ends a wait for a process at once: another process answers at its endpoint.
class StrangerAtEndpoint : public ToolError {
 public:
  using ToolError::ToolError;
};

// Brings a running system in line with its file: configuration values, activation, connections.
// What already matches is left alone, so applying twice changes nothing the second time. Each
// change is reported through `report` in one line.
//
// Owner: one thread (a command's, or the launcher's main thread); every remote call is bounded by
// the resolver's timeout, every wait for a port by the file's port_wait_ms.
class SystemWiring {
 public:
  using Report = std::function<void(const std::string& line)>;

  SystemWiring(Resolver& resolver, const SystemFile& system, Report report);

  // The part of the file this wiring is about: the configuration and activation of the processes
  // `owns` names, and the connections they write. With `remoteConnections` false, a connection into
  // a process outside the part is left out of apply() too, for the caller to make with connectOne()
  // when that peer is up (a host's launcher does not wait for other hosts). No scope: all of it.
  struct Scope {
    std::function<bool(const std::string& process)> owns;
    bool remoteConnections = true;
  };
  void limitTo(Scope scope) { scope_ = std::move(scope); }

  // Why the process answering at an endpoint is not the one expected there; empty when it is.
  using OwnerCheck = std::function<std::string(const ProcessListing& listing)>;

  // Waits until the directory of `process` answers and lists the file's components, up to the
  // file's start_wait_ms. `stillRunning` ends the wait early (the process died). With `owner`, a
  // directory of some other process ends it too, before anything there is called. ToolError when
  // the wait ends without an answer from the expected process.
  void waitForProcess(const SystemFile::Process& process, const std::function<bool()>& stillRunning,
                      const OwnerCheck& owner = {});

  // Sets the configuration values that differ, then walks the activation order: connects what
  // can be connected, activates, and waits (bounded) for the ports each connection needs.
  // Connections the file names are made when missing and made again when stale (one end lists a
  // connector the other end does not know). Returns the number of changes. ToolError on the first
  // failure, naming the connection (and its line) or the component.
  int apply();

  // Deactivates the file's active components, in reverse activation order; failures are reported,
  // not thrown (a process may be gone already). With `include`, only those of the processes it
  // names.
  void deactivateAll(const std::function<bool(const std::string& process)>& include = {});

  // Makes `connection` when both its ports exist, replacing stale connectors; false when a port does
  // not exist (yet). `changed` tells whether anything was changed. ToolError when a call fails.
  bool connectOne(const SystemFile::Connection& connection, bool& changed) {
    return connectIfReady(connection, changed);
  }

  // "HOST:PORT/COMPONENT" of "PROCESS/COMPONENT".
  std::string addressOf(const std::string& qualified) const;

 private:
  bool connectIfReady(const SystemFile::Connection& connection, bool& changed);
  bool ensureConnected(const SystemFile::Connection& connection, const Port& out, const Port& in);
  bool findPort(const std::string& qualifiedPort, Port& port);
  int applyConfiguration();
  bool owns(const std::string& process) const { return !scope_.owns || scope_.owns(process); }
  static std::string processOf(const std::string& qualified) {
    return qualified.substr(0, qualified.find('/'));
  }

  Resolver& resolver_;
  const SystemFile& system_;
  Report report_;
  Scope scope_;
};

}  // namespace vantrel::tools
