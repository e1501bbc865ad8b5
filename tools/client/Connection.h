#pragma once

#include <string>

#include "tools/client/Resolver.h"

namespace vantrel::tools {

// The connector properties a user chooses.
struct ConnectorRequest {
  std::string name;
  std::string dataflow = "Push";            // "Push" or "Pull"
  std::string subscription;                 // "New", "Flush", "Periodic"; empty leaves it to the port (New)
  std::string pushRate;                     // Hz, for Periodic
  std::string pushCall;                     // "oneway" or "twoway"; empty leaves it to the port (twoway)
  std::string interfaceType = "CORBA_Any";  // or "shared_memory" (push between processes of one host)
};

struct Connection {
  std::string id;
};

// Connects out -> in (in that order in the profile) through out's connect(). A refusal becomes a
// ToolError with the port's "connect.reason"; on failure nothing stays connected.
Connection connectPorts(const Port& out, const Port& in, const ConnectorRequest& request, int timeoutMs);

// Removes the connector through `port`; failures are ignored (the peer may be gone already).
void disconnectQuietly(const Port& port, const std::string& connectorId);

}  // namespace vantrel::tools
