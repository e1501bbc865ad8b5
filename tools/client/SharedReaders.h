#pragma once

#include <string>
#include <vector>

#include "tools/client/SystemFile.h"

namespace vantrel::tools {

// An out-port keeps one newest sample and one unread flag: every reader it has takes from the same
// sample, so two readers split the samples between them. Said where a user wires a second one:
// mwctl connect, a system file's check, mwctl apply, and mwctl doctor.

// "has P push and Q pull connectors: they share ..." when the readers split the port's samples
// (more than one, one of them pushed to); "" otherwise.
std::string sharedReadersProblem(int push, int pull);
extern const char* const kSharedReadersAdvice;

// One line per out-port that the file connects to more than one reader this way.
std::vector<std::string> sharedReaderNotes(const SystemFile& system);

}  // namespace vantrel::tools
