#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/client/PortViews.h"
#include "tools/client/SystemFile.h"

namespace vantrel::tools {

// Whether an existing connector is the kind a file's connection asks for: the same dataflow and,
// for Push, the same subscription, the same push call (none said is two-way, on either side) and,
// for Periodic, the same rate as a number ("10" and "10.0" agree).
bool sameKind(const ConnectorView& view, const SystemFile::Connection& connection);

// A Push connection whose puts are oneway (the file's push_call: oneway).
bool isOneway(const SystemFile::Connection& connection);

// "Push New", "Push Periodic 50 Hz, oneway", "Pull": the connection's kind as reports name it.
std::string kindText(const SystemFile::Connection& connection);

// What becomes of the connectors found between the two ports of a connection (the connection's
// own by name, and any other joining the same two ports).
struct ConnectorPlan {
  std::string keep;                  // the connector that stays; empty: connect anew
  std::vector<std::string> dropOut;  // ids to disconnect on the out-port
  std::vector<std::string> dropIn;   // ids to disconnect on the in-port
  std::size_t stale = 0;             // connectors dropped, each counted once
};

// A connector of the right kind that both ends know stays (the first such), and it works whatever
// else is there; every other connector found on either end is stale. One that only one end knows
// is half of a connection whose other half was lost (a restarted peer).
ConnectorPlan planConnectors(const std::vector<ConnectorView>& outSide,
                             const std::vector<ConnectorView>& inSide,
                             const SystemFile::Connection& connection);

}  // namespace vantrel::tools
