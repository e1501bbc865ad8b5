/*
 * Declares the manager options on a tool's command line and rebuilds from them the argument vector
 * the manager parses. Precedence is expressed by position: the default endpoint comes before the
 * user's keys, the tool's keys after them, and an explicit port last.
 */
#include "tools/common/ManagerArgs.h"

#include <CLI/CLI.hpp>

#include "middleware/manager/ManagerConfig.h"

namespace vantrel::tools {
namespace {

std::string endpointSet(int port) { return "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(port); }

// An empty "orb.endpoint=" in a --set counts as a choice, while an empty value in the file does
// not.
bool userChoseEndpoint(const ManagerOptions& options) {
  for (const auto& set : options.sets) {
    if (set.rfind("orb.endpoint=", 0) == 0) return true;
  }
  if (options.configFile.empty()) return false;
  RTC::Properties config;
  // An unreadable file is the manager's to report; here it simply chose nothing.
  return RTC::loadYamlConfig(options.configFile, config).ok && !config.getProperty("orb.endpoint").empty();
}

}  // namespace

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "0.0.0"
#endif

void addManagerOptions(CLI::App& app, ManagerOptions& options, int defaultPort) {
  app.set_version_flag("--version", app.get_name() + " " + VANTREL_VERSION);
  app.add_option("--port", options.port,
                 "listen on 127.0.0.1:PORT (default " + std::to_string(defaultPort) +
                     "; another interface: --set orb.endpoint=giop:tcp:HOST:PORT)")
      ->type_name("PORT")
      ->check(CLI::Range(1, 65535));
  app.add_option("--config", options.configFile, "manager configuration file (YAML; see vantrel --help)")
      ->type_name("FILE");
  // Without allow_extra_args(false), one --set would also take the arguments that follow it as
  // further values.
  app.add_option("--set", options.sets, "manager configuration key (repeatable; see vantrel --help)")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
}

std::vector<std::string> managerArguments(const std::string& program, const ManagerOptions& options,
                                          int defaultPort, const std::vector<std::string>& toolSets) {
  std::vector<std::string> args = {program};
  if (!options.configFile.empty()) {
    args.push_back("--config");
    args.push_back(options.configFile);
  }
  // The range check on --port excludes 0, so 0 can stand for "not given".
  if (options.port == 0 && !userChoseEndpoint(options)) {
    args.push_back("--set");
    args.push_back(endpointSet(defaultPort));
  }
  for (const auto& set : options.sets) {
    args.push_back("--set");
    args.push_back(set);
  }
  for (const auto& set : toolSets) {
    args.push_back("--set");
    args.push_back(set);
  }
  if (options.port != 0) {
    args.push_back("--set");
    args.push_back(endpointSet(options.port));
  }
  return args;
}

// The pointers are taken after the strings have moved into args_: a short string keeps its
// characters inside the object, so moving it later would leave them dangling.
ArgumentVector::ArgumentVector(std::vector<std::string> args) : args_(std::move(args)) {
  for (auto& arg : args_) pointers_.push_back(arg.data());
  pointers_.push_back(nullptr);
}

}  // namespace vantrel::tools
