#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/client/ClientOrb.h"
#include "tools/client/Resolver.h"

namespace CLI {
class App;
}

namespace vantrel::tools {

// Options every command takes.
struct GlobalOptions {
  bool json = false;
  int timeoutMs = 3000;
  std::string naming;                             // --naming, or MWCTL_NAMING
  std::string endpoint = "giop:tcp:127.0.0.1:0";  // where pub and play listen
  TlsFiles tls;                                   // --ssl-ca, --ssl-cert-key, --ssl-key-password
};

// What a command runs with: the options, the ORB and resolver (made on first use, so --help and
// parse errors never start an ORB), and the output.
class Context {
 public:
  explicit Context(GlobalOptions options) : options_(std::move(options)) {}

  const GlobalOptions& options() const { return options_; }
  bool json() const { return options_.json; }
  int timeoutMs() const { return options_.timeoutMs; }
  ClientOrb& orb();
  Resolver& resolver();

  // Prints `doc` (with --json) or `text` on standard output.
  void emit(const nlohmann::json& doc, const std::string& text) const;

 private:
  GlobalOptions options_;
  std::unique_ptr<ClientOrb> orb_;
  std::unique_ptr<Resolver> resolver_;  // declared after orb_: released before the ORB goes
};

// A command chosen on the command line; returns the exit status. Throws ToolError on failure.
using Action = std::function<int(Context&)>;

// Each adds its subcommands to `app`; the one the command line names stores its action.
void addViewCommands(CLI::App& app, Action& action);       // list, show, graph
void addLifecycleCommands(CLI::App& app, Action& action);  // activate, deactivate, reset, exit
void addConfigCommand(CLI::App& app, Action& action);      // config get|set|describe
void addConnectCommands(CLI::App& app, Action& action);    // connect, disconnect
void addDataCommands(CLI::App& app, Action& action);       // echo, pub
void addStatsCommand(CLI::App& app, Action& action);       // stats
void addRecordCommands(CLI::App& app, Action& action);     // record, play, info
void addRateCommands(CLI::App& app, Action& action);       // hz, bw
void addTopCommand(CLI::App& app, Action& action);         // top
void addSystemCommands(CLI::App& app, Action& action);     // save, apply
void addDoctorCommand(CLI::App& app, Action& action);      // doctor
void addDashboardCommand(CLI::App& app, Action& action);   // dashboard

}  // namespace vantrel::tools
