// mwctl: start, wire, watch and measure running components from the command line.
#include <CLI/CLI.hpp>

#include <signal.h>

#include <cstdlib>
#include <iostream>

#include "tools/client/ToolError.h"
#include "tools/common/CommandLine.h"
#include "tools/foxglove/FoxgloveCommand.h"
#include "tools/mwctl/CommandExamples.h"
#include "tools/mwctl/Context.h"

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "0.0.0"
#endif

namespace {

// The first word that is neither an option, an option's value, nor a command: CLI11 reports it only
// as "a subcommand is required".
std::string firstUnknownCommand(CLI::App& app, int argc, char** argv) {
  // Starts at 1 because argv[0] is the program itself. The scan ends at the first plain word:
  // "mwctl --timeout-ms 500 ech" passes over the option and its 500 and returns "ech".
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // These global options take their value as the next word, which has to be skipped with them. A
    // new global option that takes a value belongs in this list, or its value would be reported as
    // an unknown command.
    if (arg == "--timeout-ms" || arg == "--naming" || arg == "--endpoint" || arg == "--ssl-ca" ||
        arg == "--ssl-cert-key" || arg == "--ssl-key-password") {
      ++i;
      continue;
    }
    // The form --naming=ADDRESS carries its value in the same word, so it is skipped here without
    // skipping the next one.
    if (arg.empty() || arg[0] == '-') continue;
    try {
      // Throws OptionNotFound when no command has this name. Otherwise the word is a command, and
      // the empty result leaves the parser's own message in place.
      app.get_subcommand(arg);
      return "";
    } catch (const CLI::OptionNotFound&) {
      return arg;
    }
  }
  return "";
}

}  // namespace

// Commands do not run while the line is parsed: the chosen one's callback stores an Action, which
// is called once a Context has been built from the finished options.
int main(int argc, char** argv) {
  // A reader that goes away (mwctl echo | head) ends us through the write error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"Control tool: start, wire, watch and measure running components."};
  app.name("mwctl");
  vantrel::tools::GlobalOptions options;
  // Read before parsing, so that a --naming on the command line overwrites the environment's
  // value.
  if (const char* naming = std::getenv("MWCTL_NAMING")) options.naming = naming;
  app.add_flag("--json", options.json,
               "machine-readable output: one JSON document (echo and stats: one per line)");
  app.add_option("--timeout-ms", options.timeoutMs, "bound of every remote call and connection set-up")
      ->check(CLI::Range(1, 600000))
      ->capture_default_str();
  app.add_option("--naming", options.naming,
                 "naming service (HOST:PORT or corbaloc) for naming paths and list/graph without addresses; "
                 "default $MWCTL_NAMING")
      ->type_name("ADDRESS");
  app.add_option("--endpoint", options.endpoint,
                 "where pub and play receive calls; another machine's component must reach it")
      ->capture_default_str();
  if (const char* password = std::getenv("MWCTL_SSL_KEY_PASSWORD")) options.tls.keyPassword = password;
  app.add_option("--ssl-ca", options.tls.caFile,
                 "TLS: PEM of the CA whose certificates peers on giop:ssl: endpoints present")
      ->type_name("FILE");
  app.add_option("--ssl-cert-key", options.tls.certKeyFile,
                 "TLS: PEM with mwctl's certificate (from that CA), then its private key")
      ->type_name("FILE");
  app.add_option("--ssl-key-password", options.tls.keyPassword,
                 "TLS: password of an encrypted key; default $MWCTL_SSL_KEY_PASSWORD")
      ->type_name("TEXT");
  app.footer(
      "Addresses: HOST:PORT/NAME (e.g. 127.0.0.1:2810/Vantrel0), a full corbaloc, or with --naming a naming\n"
      "path HOST/NAME or NAME. Ports: COMPONENT.PORT (127.0.0.1:2810/Vantrel0.OdometryIn).\n"
      "A component on a TLS endpoint (giop:ssl:): its naming path or corbaloc:ssliop:HOST:PORT/NAME, with\n"
      "--ssl-ca and --ssl-cert-key.\n"
      "Exit status: 0 on success, 1 with a one-line reason on failure, 2 for a wrong command line.\n"
      "Try: mwctl COMMAND --help\n");
  app.set_version_flag("--version", std::string("mwctl ") + VANTREL_VERSION);
  app.require_subcommand(1, 1);
  // Lets global options follow the command, as in "mwctl hz PORT --json". Subcommands inherit the
  // setting when they are created, so it must come before the add functions below.
  app.fallthrough();

  vantrel::tools::Action action;
  vantrel::tools::addViewCommands(app, action);
  vantrel::tools::addLifecycleCommands(app, action);
  vantrel::tools::addConfigCommand(app, action);
  vantrel::tools::addConnectCommands(app, action);
  vantrel::tools::addDataCommands(app, action);
  vantrel::tools::addStatsCommand(app, action);
  vantrel::tools::addRecordCommands(app, action);
  vantrel::tools::addRateCommands(app, action);
  vantrel::tools::addTopCommand(app, action);
  vantrel::tools::addSystemCommands(app, action);
  vantrel::tools::addDoctorCommand(app, action);
  vantrel::tools::addDashboardCommand(app, action);
  vantrel::tools::addFoxgloveCommand(app, action);
  vantrel::tools::addCommandExamples(app);

  vantrel::tools::CommandLineRefusal refusal;
  refusal.hint = "try mwctl --help";
  refusal.reason = [&](const CLI::ParseError& e) {
    // The line is searched for an unknown word only when no command was recognised: "mwctl foo" is
    // answered with unknown command "foo", while a wrong option after a valid command keeps the
    // parser's text.
    const std::string unknown = app.get_subcommands().empty() ? firstUnknownCommand(app, argc, argv) : "";
    std::string reason = unknown.empty() ? std::string(e.what()) : "unknown command \"" + unknown + "\"";
    return reason == "A subcommand is required" ? std::string("a command is required") : reason;
  };
  if (const std::optional<int> status = vantrel::tools::parseCommandLine(app, argc, argv, refusal))
    return *status;
  if (!action) {
    std::cerr << "mwctl: no command (try mwctl --help)\n";
    return 2;
  }

  // The Context is built inside the try, so a failure while it is set up is reported like a
  // failure of the command: one line on standard error and status 1.
  try {
    vantrel::tools::Context context(options);
    return action(context);
  } catch (const vantrel::tools::ToolError& e) {
    std::cerr << "mwctl: " << e.what() << "\n";
  } catch (const CORBA::Exception& e) {
    std::cerr << "mwctl: unexpected CORBA::" << e._name() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "mwctl: " << e.what() << "\n";
  }
  return 1;
}
