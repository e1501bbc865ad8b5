// vantrel-launch: runs a whole system from a system file (docs/system-files.md).
#include <CLI/CLI.hpp>

#include <signal.h>
#include <sys/prctl.h>

#include <iostream>

#include "tools/client/ClientOrb.h"
#include "tools/client/SharedReaders.h"
#include "tools/client/SignalWaker.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Printable.h"
#include "tools/launch/HostChoice.h"
#include "tools/launch/Launcher.h"

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "0.0.0"
#endif

// Exit status 0 means a good check or a launch ended by a signal; 1 means the file, the host
// choice or the launch failed. The file and the host are settled before the ORB or any child
// exists, so those errors leave nothing to undo.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  CLI::App app{
      "Starts the processes of a system file, configures, connects and activates their components,\n"
      "and stops everything in reverse order on Ctrl-C (SIGINT) or SIGTERM."};
  app.name("vantrel-launch");
  std::string file;
  int timeoutMs = 3000;
  int respawnLimit = 10;
  bool check = false;
  std::string host;
  app.add_option("file", file, "the system file (YAML)")->required()->type_name("FILE");
  app.add_option("--timeout-ms", timeoutMs, "bound of every remote call")
      ->check(CLI::Range(1, 600000))
      ->capture_default_str();
  app.add_option("--respawn-limit", respawnLimit,
                 "restarts in a row after which a respawn process is given up (0: never)")
      ->check(CLI::Range(0, 1000000))
      ->capture_default_str();
  app.add_flag("--check", check, "read and check the file, start nothing");
  app.add_option(
         "--host", host,
         "run this host's part of a file with hosts (default: the host with an address of this machine)")
      ->type_name("NAME");
  app.set_version_flag("--version", std::string("vantrel-launch ") + VANTREL_VERSION);
  if (const std::optional<int> status = vantrel::tools::parseCommandLine(app, argc, argv)) return *status;

  // Programs given by relative path are looked up from here: "sys/demo.yaml" gives "sys" and
  // "demo.yaml" gives ".". A file in the root folder gives an empty string, which still works
  // because findProgram adds the "/" itself.
  const std::string fileDir = file.find('/') == std::string::npos ? "." : file.substr(0, file.rfind('/'));
  vantrel::tools::SystemFile system;
  try {
    system = vantrel::tools::readSystemFile(
        file, [&](const std::string& program) { return vantrel::tools::findProgram(program, fileDir); });
  } catch (const vantrel::tools::SystemFileError& e) {
    std::cerr << "vantrel-launch: " << vantrel::tools::printable(e.what()) << "\n";
    return 1;
  }
  const std::vector<std::string> notes = vantrel::tools::sharedReaderNotes(system);
  // A check without --host checks the whole file, wherever it is run; a launch runs one host's part.
  std::string chosen;
  try {
    // A check with --host still goes through chooseHost, so a mistyped name is reported there too.
    if (!check || !host.empty())
      chosen = vantrel::tools::chooseHost(system, host, vantrel::tools::ownAddresses());
  } catch (const vantrel::tools::SystemFileError& e) {
    std::cerr << "vantrel-launch: " << vantrel::tools::printable(e.what()) << "\n";
    return 1;
  }
  if (check) {
    std::cout << vantrel::tools::printable(file) << ": " << system.processes.size() << " process(es)";
    if (!system.hosts.empty()) std::cout << " on " << system.hosts.size() << " host(s)";
    std::cout << ", " << system.connections.size() << " connection(s)";
    if (!chosen.empty()) {
      std::size_t here = 0;
      // Each comparison adds 0 or 1. With two of three processes on the chosen host a, the line
      // ends "host a runs 2 of them; fine".
      for (const auto& process : system.processes) here += process.host == chosen;
      std::cout << "; host " << vantrel::tools::printable(chosen) << " runs " << here << " of them";
    }
    std::cout << "; fine\n";
    for (const auto& note : notes) std::cout << "note: " << vantrel::tools::printable(note) << "\n";
    return 0;
  }
  // On a launch the notes go to standard error, while a check prints them on standard output as
  // part of its result.
  for (const auto& note : notes)
    std::cerr << "vantrel-launch: note: " << vantrel::tools::printable(note) << "\n";
  try {
    // Before any child exists: a Ctrl-C from now on is a stop request. What a child starts and
    // leaves behind becomes the launcher's to reap, so a wrapper's program can be waited for.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The order of these four objects matters: the launcher holds references to the waker and the
    // resolver, and the resolver is built on the ORB. They are destroyed in reverse, so the
    // launcher's destructor can still deactivate components through a working ORB.
    vantrel::tools::SignalWaker waker;
    vantrel::tools::ClientOrb orb(timeoutMs, "giop:tcp:127.0.0.1:0");
    vantrel::tools::Resolver resolver(orb, "");
    vantrel::tools::Launcher launcher(system, resolver, waker, respawnLimit, chosen);
    // When run() throws, unwinding destroys the launcher, and so stops the children, before a
    // handler below prints its message.
    return launcher.run();
  } catch (const vantrel::tools::ToolError& e) {
    std::cerr << "vantrel-launch: " << vantrel::tools::printable(e.what()) << "\n";
  } catch (const CORBA::Exception& e) {
    std::cerr << "vantrel-launch: unexpected CORBA::" << e._name() << "\n";
  }
  return 1;
}
