#pragma once

#include <string>

namespace vantrel::tools {

// `text` with its control characters (C0 but tab, DEL, and C1 in UTF-8) written as \xHH, so that
// a program's output or a name from a file cannot move the cursor, ring, clear the terminal or
// begin a line of its own that looks like one of the tools'.
std::string printable(const std::string& text);

}  // namespace vantrel::tools
