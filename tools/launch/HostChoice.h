#pragma once

#include <string>
#include <vector>

#include "tools/client/SystemFile.h"

namespace vantrel::tools {

// The host of `system` this launcher runs: `requested` when given (it must be one of the file's),
// otherwise the one host whose address is among `ownAddresses`. Empty for a file without hosts
// (and no request): the launcher runs all of it. SystemFileError, naming the choices, otherwise.
std::string chooseHost(const vantrel::tools::SystemFile& system, const std::string& requested,
                       const std::vector<std::string>& ownAddresses);

// The IPv4 and IPv6 addresses of this machine's interfaces (as the network namespace sees them).
std::vector<std::string> ownAddresses();

}  // namespace vantrel::tools
