#pragma once

#include <string>

namespace vantrel::tools {

// One line "mwctl foxglove: LINE" on standard error; any thread (lines never interleave).
void foxgloveLog(const std::string& line);

}  // namespace vantrel::tools
