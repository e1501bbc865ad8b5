#pragma once

#include "tools/mwctl/Context.h"

namespace vantrel::tools {

// foxglove: the named components' odometry ports, parameters and connectors served over the
// Foxglove WebSocket protocol, for Foxglove and other clients of that protocol.
void addFoxgloveCommand(CLI::App& app, Action& action);

}  // namespace vantrel::tools
