#pragma once

#include "tools/mwctl/Context.h"

namespace mwctl {

// foxglove: the named components' odometry ports, parameters and connectors served over the
// Foxglove WebSocket protocol, for Foxglove and other clients of that protocol.
void addFoxgloveCommand(CLI::App& app, Action& action);

}  // namespace mwctl
