// doctor: looks over a running system and prints one line per problem with what to do about it.
// Reads only (profiles, ports, counters): it changes nothing and takes no sample from anyone.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "middleware/base/NVUtil.h"
#include "middleware/component/RTObject.h"
#include "tools/client/Address.h"
#include "tools/client/PortViews.h"
#include "tools/client/SharedReaders.h"
#include "tools/mwctl/Context.h"
#include "tools/mwctl/CounterReport.h"
#include "tools/mwctl/StatisticsCache.h"

namespace vantrel::tools {
namespace {

struct DoctorOptions {
  std::vector<std::string> targets;
  std::vector<std::string> types;
};

struct Finding {
  std::string subject;  // what the problem is about: a component, port or binding
  std::string problem;
  std::string advice;
};

// Compares text only and resolves no names. Brackets come off first: "[::1]" becomes "::1". The
// prefix "127." accepts the whole loopback range, not just 127.0.0.1.
bool isLoopbackHost(std::string host) {
  if (!host.empty() && host.front() == '[') host = host.substr(1, host.find(']') - 1);
  return host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost";
}

std::string hostOf(const std::string& hostPort) {
  if (!hostPort.empty() && hostPort.front() == '[') return hostPort.substr(0, hostPort.find(']') + 1);
  return hostPort.substr(0, hostPort.rfind(':'));
}

// The port's connector bound (port.max_connectors) as its counters tell it; 0 when they do not.
CORBA::ULong connectorBoundOf(const RTC::ComponentStats* stats, const std::string& portName) {
  if (stats == nullptr) return 0;
  for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
    if (portName == stats->ports[i].name.in()) return stats->ports[i].max_connectors;
  }
  return 0;
}

// Finds a connector's counters by id in any port of the component. The result points into stats,
// so it is valid only as long as they are. Null means that there are no statistics or that this
// component does not count the connector.
const RTC::ConnectorStats* countedHere(const RTC::ComponentStats* stats, const std::string& id) {
  if (stats == nullptr) return nullptr;
  for (CORBA::ULong p = 0; p < stats->ports.length(); ++p) {
    for (CORBA::ULong k = 0; k < stats->ports[p].connectors.length(); ++k) {
      if (id == stats->ports[p].connectors[k].connector_id.in()) return &stats->ports[p].connectors[k];
    }
  }
  return nullptr;
}

// Who holds a connector: the process of its peer port, else the client that made it (a connector
// that names no peer port is held by whoever made it, a tool that publishes or echoes).
std::string holderOf(const ConnectorView& connector) {
  if (!CORBA::is_nil(connector.peer)) {
    const std::string address = processAddressOf(connector.peer.in());
    const std::string name = connector.peerName.rfind('(', 0) == 0 ? "a peer port" : connector.peerName;
    return address.empty() ? name : name + " at " + address;
  }
  if (!connector.origin.empty()) return "a client at " + connector.origin;
  return "a client that did not say where from";
}

// "a client at giop:tcp:127.0.0.1:40112 (63), OdomSink0.OdometryIn at 127.0.0.1:2812": each holder
// once, with its count when it holds more than one.
std::string holdersText(const std::vector<ConnectorView>& connectors) {
  std::vector<std::pair<std::string, int>> holders;
  for (const auto& connector : connectors) {
    const std::string holder = holderOf(connector);
    auto found =
        std::find_if(holders.begin(), holders.end(), [&](const auto& h) { return h.first == holder; });
    if (found == holders.end()) {
      holders.emplace_back(holder, 1);
    } else {
      ++found->second;
    }
  }
  std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text;
  for (const auto& [holder, count] : holders) {
    text += (text.empty() ? "" : ", ") + holder + (count > 1 ? " (" + std::to_string(count) + ")" : "");
  }
  return text;
}

void examine(Context& ctx, const Component& c, std::vector<Finding>& findings,
             std::set<std::string>& seenConnectors) {
  Resolver& resolver = ctx.resolver();
  const int timeout = ctx.timeoutMs();
  auto add = [&](std::string subject, std::string problem, std::string advice) {
    findings.push_back({std::move(subject), std::move(problem), std::move(advice)});
  };

  if (c.state == RTC::ERROR_STATE) {
    std::string last;
    try {
      CORBA::String_var text = remote(c.site, timeout, [&] { return c.ref->get_last_error(); });
      last = text.in();
    } catch (const ToolError& e) {
      last = e.what();
    }
    add(c.display, "is in ERROR" + (last.empty() ? std::string() : ": " + last),
        "fix the cause, then mwctl reset " + c.display + " and activate it again");
  }

  // Reachable without TLS from other machines: anyone who reaches the address can drive it.
  const std::string plain = processAddressOf(c.ref.in());
  if (!plain.empty() && !isLoopbackHost(hostOf(plain))) {
    add(c.display, "listens on " + plain + " without TLS",
        "use a giop:ssl: endpoint with orb.ssl.* (or keep orb.endpoint on 127.0.0.1)");
  }

  RTC::ComponentStats_var stats;
  try {
    stats = remote(c.site, timeout, [&] { return c.ref->get_statistics(); });
  } catch (const ToolError& e) {
    add(c.display, std::string("did not give its counters: ") + e.what(), "check that it is still running");
  }
  if (stats.operator->() != nullptr) {
    const RTC::ExecutionContextStats& ec = stats->execution_context;
    // A loaded machine delays a cycle now and then, and start-up more often; a context that has
    // run a while and misses one deadline in twenty cannot keep its rate.
    if (ec.cycles >= 1000 && ec.overruns * 20 > ec.cycles) {
      add(c.display,
          "its execution context overran " + std::to_string(ec.overruns) + " times in " +
              std::to_string(ec.cycles) + " cycles at " + std::to_string(static_cast<long>(ec.rate)) +
              " Hz (deadlines skipped)",
          "lower ec.rate for it, or make onExecute cheaper");
    }
  }

  std::vector<PortView> ports;
  try {
    ports = describePorts(resolver, c);
  } catch (const ToolError& e) {
    add(c.display, std::string("did not list its ports: ") + e.what(), "check that it is still running");
  }
  for (const auto& view : ports) {
    int push = 0, pull = 0;
    for (const auto& connector : view.connectors) {
      (connector.dataflow == "Pull" ? pull : push) += 1;
      // Both ends list a connector: report it once.
      if (!seenConnectors.insert(connector.id).second) continue;
      const std::string subject =
          view.port.display + " (" + describeKind(connector) + " " + connector.id + ")";
      const RTC::ConnectorStats* counted = countedHere(stats.operator->(), connector.id);
      if (counted != nullptr && counted->health.state == RTC::CONNECTOR_FAILING) {
        const std::string peer = connector.peerName.rfind('(', 0) == 0 ? "the peer" : connector.peerName;
        add(subject, healthText(counted->health),
            "restart " + peer + " or make it reachable, or mwctl disconnect " + view.port.display + " --id " +
                connector.id);
      } else if (connector.peerName.rfind("(unreachable", 0) == 0 || connector.peerName == "(no peer)") {
        add(subject, "its peer is " + connector.peerName.substr(1, connector.peerName.size() - 2),
            "restart the peer, or mwctl disconnect " + view.port.display + " --id " + connector.id);
      }
    }
    const CORBA::ULong bound = connectorBoundOf(stats.operator->(), view.port.fullName);
    if (bound > 0 && view.connectors.size() >= bound) {
      add(view.port.display,
          "holds " + std::to_string(view.connectors.size()) +
              " connectors, its bound (port.max_connectors): every new connect is refused; held by " +
              holdersText(view.connectors),
          "stop a holder you do not know or mwctl disconnect " + view.port.display +
              " --id ID of the ones not needed; or raise port.max_connectors");
    }
    const std::string shared = sharedReadersProblem(push, pull);
    if (view.port.type == "DataOutPort" && !shared.empty())
      add(view.port.display, shared, kSharedReadersAdvice);
  }
}

// Collects the components first, examines them next and prints last, so text and JSON come from
// one list of findings.
int runDoctor(Context& ctx, const DoctorOptions& options) {
  std::vector<Finding> findings;
  std::vector<Component> components;
  std::set<std::string> seenConnectors;
  // Components that answer are kept for examination; names that are bound but do not answer become
  // findings at once.
  auto collect = [&](const std::vector<std::string>& targets) {
    Listing listing = collectComponents(ctx.resolver(), targets, options.types);
    for (auto& c : listing.components) components.push_back(std::move(c));
    for (const auto& [path, reason] : listing.unreachable) {
      findings.push_back({path, "is bound in the naming service but does not answer (" + reason + ")",
                          "restart it, or unbind the stale name (nameclt unbind)"});
    }
  };
  // Without targets a ToolError from the search leaves this function and ends the command, as
  // there is nothing to examine.
  if (options.targets.empty()) {
    collect({});
  } else {
    // One call per target, so that an address that fails becomes a finding and the remaining
    // targets are still looked at.
    for (const auto& target : options.targets) {
      try {
        collect({target});
      } catch (const ToolError& e) {
        findings.push_back({target, std::string("is unreachable: ") + e.what(),
                            "start it, or check the address (mwctl list HOST:PORT)"});
      }
    }
  }
  for (const auto& c : components) examine(ctx, c, findings, seenConnectors);

  nlohmann::json list = nlohmann::json::array();
  std::string text;
  for (const auto& f : findings) {
    list.push_back({{"subject", f.subject}, {"problem", f.problem}, {"advice", f.advice}});
    text += f.subject + " " + f.problem + " -> " + f.advice + "\n";
  }
  // Only the text needs this sentence; in JSON the same result is an empty findings array beside
  // the component count.
  if (findings.empty()) {
    text = "no problems found in " + std::to_string(components.size()) + " component" +
           (components.size() == 1 ? "" : "s") + "\n";
  }
  ctx.emit({{"components", components.size()}, {"findings", list}}, text);
  // Status 1 here means that something was found, which lets a script test the result. main also
  // returns 1 when the command itself fails, but then with a reason on standard error.
  return findings.empty() ? 0 : 1;
}

}  // namespace

void addDoctorCommand(CLI::App& app, Action& action) {
  auto doctor = std::make_shared<DoctorOptions>();
  CLI::App* cmd =
      app.add_subcommand("doctor", "check a running system: one line per problem found, with what to do");
  cmd->add_option("targets", doctor->targets,
                  "processes (HOST:PORT) or components; none: the naming service, else the default ports")
      ->type_name("ADDRESS...");
  cmd->add_option("--type", doctor->types, "also look for components of this type at each HOST:PORT");
  cmd->footer(
      "Looks for: a component or peer that does not answer, a failing connector and why, several readers\n"
      "on one out-port (two push connectors, or a push and a pull: each misses samples another took), a\n"
      "component in ERROR with its last error, a naming-service binding that answers no more, an endpoint\n"
      "off loopback without TLS, an execution context that overran, a port whose connector places are all\n"
      "taken (port.max_connectors) and who holds them. Each line: WHAT PROBLEM -> ADVICE.\n"
      "Exit status: 0 when nothing was found, 1 when something was (or a reason on standard error).");
  cmd->callback([doctor, &action] { action = [doctor](Context& ctx) { return runDoctor(ctx, *doctor); }; });
}

}  // namespace vantrel::tools
