#pragma once

#include <string>
#include <vector>

#include "middleware/Properties.h"

namespace RTC {

// The ORB's command line made from the manager's configuration: endpoint, call and connect
// timeouts, message size limit, trace level, naming service. `program` becomes argv[0].
std::vector<std::string> orbArguments(const std::string& program, const Properties& config);

}  // namespace RTC
