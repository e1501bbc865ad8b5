#pragma once

#include <string>
#include <vector>

#include "tools/client/Resolver.h"
#include "tools/client/SystemFile.h"

namespace vantrel::tools {

// The running processes at `hostPorts` as a system file: each directory's components with their
// configuration and state, the connectors between their ports, an activation order that starts
// each receiver before its senders. What a process does not tell (its program options, a config
// file it was started with) is not in it. Connectors to ports outside these processes are left out,
// each reported through `warn`.
SystemFile snapshotSystem(Resolver& resolver, const std::vector<std::string>& hostPorts,
                          const std::function<void(const std::string&)>& warn);

}  // namespace vantrel::tools
