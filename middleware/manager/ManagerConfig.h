#pragma once

#include <string>

#include "middleware/base/Outcome.h"
#include "middleware/base/Properties.h"

namespace RTC {

// What the command line asked the manager to do.
struct ManagerCommandLine {
  enum class Action { Run, Exit };
  Action action = Action::Run;
  int exitStatus = 0;  // for Action::Exit
  Properties config;   // defaults, then the config file, then every --set, in that order
};

// The defaults of every key the manager reads.
Properties managerDefaults();

// Parses "--config FILE", "--set key=value" (repeated), "--help", "--version". --help and --version
// print their text on standard output and ask to exit with 0; an unknown option, a malformed --set
// or an unreadable config file prints one line on standard error and asks to exit non-zero.
ManagerCommandLine parseManagerCommandLine(int argc, char** argv);

// Reads a YAML file into dotted keys (nested maps become "a.b.c"; a sequence becomes its items
// joined by ","). Fails with one line when the file cannot be read or parsed.
Outcome loadYamlConfig(const std::string& path, Properties& into);

// Checks that no key and no value is longer than a configuration value may be
// (ConfigAdmin::kMaxValueLength), then the values the ORB is started with (timeouts, message size
// limit, trace level, the endpoint's port, the naming service's address), ec.command_timeout_ms
// and the bounds of ports and taps: fails, with one line naming the first bad key, its value and
// what would do, unless every one is usable. The ORB itself takes a wrong number silently (a call
// timeout of "abc" is no bound at all) or fails without a reason.
Outcome checkManagerValues(const Properties& config);

}  // namespace RTC
