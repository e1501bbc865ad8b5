#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/common/ChildProcess.h"

namespace bench {

using vantrel::tools::ChildProcess;

// A role of the bench (or the hub) in a process of its own: its standard input and output are pipes
// to us (commands down, lines up), its standard error is appended to `logPath`. Closing its input
// asks it to leave; what has not left 2 s later is killed and reaped. Throws when it cannot start.
std::unique_ptr<ChildProcess> startRole(const std::string& program, const std::vector<std::string>& args,
                                        const std::string& logPath);

}  // namespace bench
