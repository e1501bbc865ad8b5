/*
 * Turns running processes into a SystemFile in steps that build on one another. It first reads the
 * directories and counts the programs, then names the processes and collects their components,
 * configuration and ports. With the ports of the whole set known, it asks the out-ports for their
 * connectors and matches the peers to saved in-ports, noting who feeds whom. The last step turns
 * that relation into `after` lists without loops. A process without a directory ends the snapshot
 * with ToolError, while a connector without a known peer is warned about and skipped.
 */
#include "tools/client/SystemSnapshot.h"

#include <functional>
#include <map>
#include <set>

#include "middleware/base/NVUtil.h"
#include "tools/client/DirectoryClient.h"
#include "tools/client/PortViews.h"

namespace vantrel::tools {
namespace {

// A port under its name in the file, kept next to its live reference so that a connector's peer
// can be turned back into that name.
struct KnownPort {
  std::string qualified;  // PROCESS/COMPONENT.PORT
  std::string owner;      // PROCESS/COMPONENT
  Port port;
};

}  // namespace

SystemFile snapshotSystem(Resolver& resolver, const std::vector<std::string>& hostPorts,
                          const std::function<void(const std::string&)>& warn) {
  std::vector<ProcessListing> listings;
  std::map<std::string, int> programCount;
  for (const auto& hostPort : hostPorts) {
    auto listing = readDirectory(resolver, hostPort);
    if (!listing) throw ToolError(hostPort + " serves no directory of its components (an older build?)");
    // Counted before the naming below, because the first process of a program must already know
    // whether a second one follows.
    ++programCount[listing->program];
    listings.push_back(std::move(*listing));
  }

  SystemFile system;
  std::map<std::string, int> programIndex;
  std::vector<KnownPort> ports;
  for (const auto& listing : listings) {
    SystemFile::Process process;
    process.program = listing.program;
    // A program seen once keeps its plain name; two listings of ctl become ctl-0 and ctl-1, in the
    // order of `hostPorts`.
    process.name = programCount[listing.program] > 1
                       ? listing.program + "-" + std::to_string(programIndex[listing.program]++)
                       : listing.program;
    process.endpoint = listing.hostPort;
    std::map<std::string, int> typeSeen;
    for (const auto& entry : listing.components) {
      const Component c = resolver.fromReference(entry.ref.in(), CallSite{listing.hostPort, entry.instance},
                                                 listing.hostPort + "/" + entry.instance, entry.instance);
      SystemFile::Component component;
      component.name = entry.instance;
      component.activate = c.state == RTC::ACTIVE_STATE;
      // A name other than the default is given again at start-up, so the file finds it.
      if (typeSeen[entry.type]++ == 0 && entry.instance != entry.type + "0")
        process.sets.emplace_back("manager.instance_name." + entry.type, entry.instance);
      SDOPackage::NVList_var config =
          remote(c.site, resolver.timeoutMs(), [&] { return c.ref->get_configuration(); });
      for (CORBA::ULong i = 0; i < config->length(); ++i) {
        const std::string key = config[i].name.in();
        component.configuration.emplace_back(key, NVUtil::toString(config.in(), key.c_str()));
      }
      for (auto& port : resolver.ports(c)) {
        const std::string owner = process.name + "/" + entry.instance;
        // Braced initializers are evaluated left to right, so port.name is read before the port is
        // moved away.
        ports.push_back(KnownPort{owner + "." + port.name, owner, std::move(port)});
      }
      process.components.push_back(std::move(component));
    }
    system.processes.push_back(std::move(process));
  }

  // Each connector once, from its out-port's side.
  std::map<std::string, std::set<std::string>> downstream;  // owner -> receivers it feeds
  // Must wait until the ports of the whole set are collected, since a peer may belong to a process
  // listed later.
  for (const auto& out : ports) {
    if (out.port.type != "DataOutPort") continue;
    RTC::ConnectorProfileList_var list =
        remote(out.port.site, resolver.timeoutMs(), [&] { return out.port.ref->get_connector_profiles(); });
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      const ConnectorView view = describeConnector(list[i], out.port.ref.in(), resolver.timeoutMs());
      const KnownPort* peer = nullptr;
      for (const auto& candidate : ports) {
        if (candidate.port.type == "DataInPort" && !CORBA::is_nil(view.peer) &&
            view.peer->_is_equivalent(candidate.port.ref.in()))
          peer = &candidate;
      }
      if (peer == nullptr) {
        warn("left out connector " + view.id + " of " + out.qualified + ": its peer " + view.peerName +
             " is not in the saved processes");
        continue;
      }
      SystemFile::Connection connection;
      connection.from = out.qualified;
      connection.to = peer->qualified;
      connection.dataflow = view.dataflow == "Pull" ? "Pull" : "Push";
      if (connection.dataflow == "Push") {
        connection.subscription = view.subscription.empty() ? "New" : view.subscription;
        if (connection.subscription == "Periodic") connection.pushRate = view.pushRate;
        connection.pushCall = view.pushCall;
      }
      // Two connectors between the same pair of ports become one connection, with the settings of
      // the first one found.
      bool duplicate = false;
      for (const auto& c : system.connections)
        duplicate = duplicate || (c.from == connection.from && c.to == connection.to);
      if (!duplicate) system.connections.push_back(std::move(connection));
      // A component that feeds itself puts no condition on the order.
      if (peer->owner != out.owner) downstream[out.owner].insert(peer->owner);
    }
  }

  // Receivers first: a sender is activated after what it feeds, unless that would close a loop.
  std::map<std::string, std::set<std::string>> after;
  // Depth-first search along `after`. It ends because an edge that would close a loop is not
  // added, and the entries that after[from] may insert leave references into the std::map valid.
  std::function<bool(const std::string&, const std::string&)> reaches = [&](const std::string& from,
                                                                            const std::string& to) {
    if (from == to) return true;
    for (const auto& next : after[from]) {
      if (reaches(next, to)) return true;
    }
    return false;
  };
  for (const auto& [sender, receivers] : downstream) {
    for (const auto& receiver : receivers) {
      // If A feeds B and B feeds A, A comes first in the map and gets B in its list; then A
      // already reaches B, so B gets no entry and is activated first.
      if (!reaches(receiver, sender)) after[sender].insert(receiver);
    }
  }
  for (auto& process : system.processes) {
    for (auto& component : process.components) {
      const auto& before = after[process.name + "/" + component.name];
      component.after.assign(before.begin(), before.end());
    }
  }
  return system;
}

}  // namespace vantrel::tools
