// save, apply: a running system as a system file, and a system file onto a running system.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "tools/client/Address.h"
#include "tools/client/SystemFile.h"
#include "tools/client/SystemSnapshot.h"
#include "tools/client/SystemWiring.h"
#include "tools/mwctl/Context.h"

namespace vantrel::tools {
namespace {

struct SaveOptions {
  std::vector<std::string> hostPorts;
};

int runSave(Context& ctx, const SaveOptions& options) {
  for (const auto& hostPort : options.hostPorts) {
    if (!isHostPort(hostPort))
      throw ToolError("save takes HOST:PORT of each process, not \"" + hostPort + "\"");
  }
  const SystemFile system = snapshotSystem(ctx.resolver(), options.hostPorts, [](const std::string& line) {
    std::cerr << "mwctl: " << line << "\n";
  });
  std::cout << writeSystemText(system);
  return 0;
}

struct ApplyOptions {
  std::string file;
};

int runApply(Context& ctx, const ApplyOptions& options) {
  SystemFile system;
  try {
    system = readSystemFile(options.file, nullptr);
  } catch (const SystemFileError& e) {
    throw ToolError(e.what());
  }
  nlohmann::json changes = nlohmann::json::array();
  SystemWiring wiring(ctx.resolver(), system, [&](const std::string& line) {
    if (ctx.json()) {
      changes.push_back(line);
    } else {
      std::cout << line << "\n" << std::flush;
    }
  });
  const int count = wiring.apply();
  if (ctx.json()) {
    ctx.emit({{"changes", changes}}, "");
  } else if (count == 0) {
    std::cout << "nothing to change: the system matches " << options.file << "\n";
  }
  return 0;
}

}  // namespace

void addSystemCommands(CLI::App& app, Action& action) {
  auto save = std::make_shared<SaveOptions>();
  CLI::App* saveCmd =
      app.add_subcommand("save", "write the running processes at HOST:PORT ... as a system file");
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
  applyCmd->callback([apply, &action] { action = [apply](Context& ctx) { return runApply(ctx, *apply); }; });
}

}  // namespace vantrel::tools
