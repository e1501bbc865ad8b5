// save, apply: a running system as a system file, and a system file onto a running system.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "tools/client/Address.h"
#include "tools/client/SharedReaders.h"
#include "tools/client/SystemFile.h"
#include "tools/client/SystemSnapshot.h"
#include "tools/client/SystemWiring.h"
#include "tools/common/Printable.h"
#include "tools/mwctl/Context.h"

namespace vantrel::tools {
namespace {

struct SaveOptions {
  std::vector<std::string> hostPorts;
};

int runSave(Context& ctx, const SaveOptions& options) {
  // All addresses are checked before the first process is contacted, so a mistyped one ends the
  // command with nothing written.
  for (const auto& hostPort : options.hostPorts) {
    if (!isHostPort(hostPort))
      throw ToolError("save takes HOST:PORT of each process, not \"" + hostPort + "\"");
  }
  const SystemFile system = snapshotSystem(ctx.resolver(), options.hostPorts, [](const std::string& line) {
    // Progress goes to standard error, which keeps standard output pure YAML that can be
    // redirected into a file.
    std::cerr << "mwctl: " << line << "\n";
  });
  std::cout << writeSystemText(system);
  return 0;
}

struct ApplyOptions {
  std::string file;
};

// A system on many hosts, wired host by host: each host's configuration, activation and the
// connections its processes write. A host that fails is reported and the others are still wired.
int applyByHost(Context& ctx, const SystemFile& system, const std::string& file) {
  // One scope per host in the file's order, then at most one empty name for processes without a
  // host: hosts a and b plus two such processes give "a", "b" and "".
  std::vector<std::string> scopes;
  for (const auto& host : system.hosts) scopes.push_back(host.name);
  for (const auto& process : system.processes) {
    if (process.host.empty()) {
      scopes.emplace_back();  // the processes of no host, together
      break;
    }
  }
  nlohmann::json hosts = nlohmann::json::array();
  std::vector<std::string> failed;
  for (const std::string& host : scopes) {
    const std::string label = host.empty() ? "(no host)" : host;
    // Fresh for each host and declared before the wiring, whose callback appends to it by
    // reference.
    nlohmann::json changes = nlohmann::json::array();
    SystemWiring wiring(ctx.resolver(), system, [&](const std::string& line) {
      if (ctx.json()) {
        changes.push_back(line);
      } else {
        std::cout << "[" << label << "] " << line << "\n" << std::flush;
      }
    });
    // The wiring was given the whole system, so it has to be narrowed before apply() runs. The
    // predicate dereferences what findProcess returns and therefore expects names of processes
    // that the file lists.
    wiring.limitTo({[&](const std::string& name) { return system.findProcess(name)->host == host; }, true});
    nlohmann::json entry = {{"host", label}};
    // A ToolError ends this host only; any other exception leaves the loop and the command.
    try {
      const int count = wiring.apply();
      if (!ctx.json())
        std::cout << "host " << label << ": "
                  << (count == 0 ? std::string("nothing to change") : std::to_string(count) + " change(s)")
                  << "\n";
    } catch (const ToolError& e) {
      failed.push_back(label);
      entry["error"] = e.what();
      if (!ctx.json()) std::cout << "host " << label << ": failed: " << e.what() << "\n" << std::flush;
    }
    // Set after the try block so that a failed host also shows the changes reported before its
    // error.
    entry["changes"] = changes;
    hosts.push_back(std::move(entry));
  }
  // Emitted before the throw below, so that JSON readers get the result of every host even when
  // some failed.
  if (ctx.json()) ctx.emit({{"hosts", hosts}}, "");
  // Any failed host makes the whole command fail. With hosts a, b and c of which b failed, the
  // message says "1 of 3 host(s) (b)"; the scope without a host counts as one too.
  if (!failed.empty()) {
    std::string names;
    for (const auto& name : failed) names += (names.empty() ? "" : ", ") + name;
    throw ToolError("wiring " + file + " failed on " + std::to_string(failed.size()) + " of " +
                    std::to_string(scopes.size()) + " host(s) (" + names +
                    "); the other hosts are wired, see the lines above");
  }
  return 0;
}

// A file that names hosts is wired host by host. Otherwise a single wiring covers the system, and
// the first ToolError ends the command, with the changes already printed in text mode but no JSON
// emitted.
int runApply(Context& ctx, const ApplyOptions& options) {
  SystemFile system;
  try {
    // The file is read before any wiring starts, so one that cannot be read changes nothing. Its
    // error is turned into a ToolError, the type the other failures here use.
    system = readSystemFile(options.file, nullptr);
  } catch (const SystemFileError& e) {
    throw ToolError(e.what());
  }
  if (!system.hosts.empty()) return applyByHost(ctx, system, options.file);
  nlohmann::json changes = nlohmann::json::array();
  SystemWiring wiring(ctx.resolver(), system, [&](const std::string& line) {
    if (ctx.json()) {
      changes.push_back(line);
    } else {
      std::cout << line << "\n" << std::flush;
    }
  });
  const int count = wiring.apply();
  const std::vector<std::string> notes = sharedReaderNotes(system);
  if (ctx.json()) {
    ctx.emit({{"changes", changes}, {"notes", notes}}, "");
  } else if (count == 0) {
    std::cout << "nothing to change: the system matches " << options.file << "\n";
  }
  // In JSON mode the notes are already part of the emitted object. In text mode they go to
  // standard error, apart from the change lines, and pass through printable first.
  if (!ctx.json()) {
    for (const auto& note : notes) std::cerr << "mwctl: note: " << vantrel::tools::printable(note) << "\n";
  }
  return 0;
}

}  // namespace

void addSystemCommands(CLI::App& app, Action& action) {
  auto save = std::make_shared<SaveOptions>();
  CLI::App* saveCmd =
      app.add_subcommand("save", "write the running processes at HOST:PORT ... as a system file");
  // Being required, the list holds at least one address by the time runSave sees it.
  saveCmd->add_option("processes", save->hostPorts, "HOST:PORT of each process")
      ->required()
      ->type_name("HOST:PORT");
  saveCmd->footer(
      "Writes YAML on standard output: mwctl save 127.0.0.1:2810 127.0.0.1:2811 > system.yaml.\n"
      "Program options and config files a process was started with are not known to it: add them.");
  saveCmd->callback([save, &action] { action = [save](Context& ctx) { return runSave(ctx, *save); }; });

  auto apply = std::make_shared<ApplyOptions>();
  CLI::App* applyCmd = app.add_subcommand(
      "apply", "wire running processes to match a system file (configuration, connections, activation)");
  applyCmd->add_option("file", apply->file, "the system file")->required()->type_name("FILE");
  applyCmd->footer(
      "What already matches stays as it is; each change is one line. Connectors the file does not name\n"
      "are left alone. See docs/system-files.md.");
  // As with save, nothing is contacted during parsing: the callback only picks the action, and the
  // shared options live on inside it.
  applyCmd->callback([apply, &action] { action = [apply](Context& ctx) { return runApply(ctx, *apply); }; });
}

}  // namespace vantrel::tools
