#pragma once

#include "tools/mwctl/Context.h"

namespace vantrel::tools {

// config dump, config load: a component's configuration to and from a YAML file, laid out as the
// manager's configuration file takes it (INSTANCE: conf: SET: KEY: VALUE), so that one file serves
// both a running component and the next start.
void addConfigFileCommands(CLI::App& config, Action& action);

}  // namespace vantrel::tools
