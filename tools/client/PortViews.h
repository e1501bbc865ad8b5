#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/client/Resolver.h"

namespace vantrel::tools {

// One connector of a port, as its profile tells it, with the port at its other end.
struct ConnectorView {
  std::string id;
  std::string name;
  std::string dataflow;      // "Push" or "Pull"
  std::string subscription;  // Push: "New" when absent, "Flush", "Periodic"
  std::string pushRate;      // Periodic
  std::string pushCall;      // Push: "twoway" when absent, "oneway"; or whatever the profile says
  RTC::Port_var peer;        // nil when the profile names no other port
  std::string peerName;      // the peer's profile name ("OdomSink0.OdometryIn"), or why it is unknown
  std::string origin;        // where the connect came from ("giop:tcp:HOST:PORT"), "" when not told
};

struct PortView {
  Port port;
  std::vector<ConnectorView> connectors;
};

// The ports of a component with their connectors; asks every peer for its name (bounded calls; an
// unreachable peer is named as such).
std::vector<PortView> describePorts(Resolver& resolver, const Component& component);
ConnectorView describeConnector(const RTC::ConnectorProfile& profile, RTC::Port_ptr self, int timeoutMs);

// "Push New", "Push Periodic 50 Hz", "Push Flush, oneway", "Pull".
std::string describeKind(const ConnectorView& connector);
nlohmann::json toJson(const ConnectorView& connector);

// The component types a HOST:PORT is searched for: vantrel's and the tools', then `extraTypes`.
std::vector<std::string> probeTypes(const std::vector<std::string>& extraTypes);

// What list and graph look at: each HOST:PORT is probed for the known component types (and
// `extraTypes`), each other target is a component address. No target: the naming service when one
// is configured, else the default ports of vantrel and the tools (127.0.0.1:2810, 2811, 2812).
struct Listing {
  std::vector<Component> components;
  std::vector<std::pair<std::string, std::string>> unreachable;  // naming path, reason
};
Listing collectComponents(Resolver& resolver, const std::vector<std::string>& targets,
                          const std::vector<std::string>& extraTypes);

}  // namespace vantrel::tools
