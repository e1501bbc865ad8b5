// odom-sink: one OdomSink component in a manager of its own; prints what it received at exit.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "middleware/manager/Manager.h"
#include "tools/common/CommandLine.h"
#include "tools/common/ManagerArgs.h"
#include "tools/common/PeriodicReporter.h"
#include "tools/common/StatsReport.h"
#include "tools/odom-sink/OdomSink.h"

namespace {

constexpr int kDefaultPort = 2812;

// These live at namespace scope because initModule receives nothing but the manager, while the
// live reporter and the final summary in main need the same statistics.
vantrel::tools::SampleStats g_stats;
vantrel::tools::ClockKind g_clock = vantrel::tools::ClockKind::Monotonic;

// The factory has to be registered before createComponent asks for the type by name. Failure ends
// the process with status 1, since without the component there is nothing to count.
void initModule(RTC::Manager* manager) {
  vantrel::tools::registerOdomSinkFactory(manager, g_stats, g_clock);
  if (manager->createComponent("OdomSink") == nullptr) {
    std::fprintf(stderr, "odom-sink: %s\n", manager->lastCreationError().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Receives RTC::TimedOdometry on the in-port \"OdometryIn\" of the component OdomSink0, counts "
      "samples,\n"
      "gaps, duplicates and reorderings from the sequence number (the sample's x), measures latency from\n"
      "the stamp, and prints a summary on standard output when it stops (SIGINT, SIGTERM, mwctl exit)."};
  app.name("odom-sink");
  vantrel::tools::ManagerOptions managerOptions;
  bool json = false;
  bool live = false;
  bool noActivate = false;
  std::string clock = "monotonic";
  app.add_flag("--json", json, "print the summary (and --live lines) as JSON");
  app.add_flag("--live", live, "print the counters so far once per second");
  app.add_option("--clock", clock, "clock of the sender's stamps: monotonic (same machine) or realtime")
      ->check(CLI::IsMember({"monotonic", "realtime"}))
      ->capture_default_str();
  app.add_flag("--no-activate", noActivate,
               "do not activate the component at start (pull connectors need it active)");
  vantrel::tools::addManagerOptions(app, managerOptions, kDefaultPort);
  app.footer(
      "Reachable at 127.0.0.1:PORT/OdomSink0; connect a sender to OdomSink0.OdometryIn with mwctl connect.");
  // A status ends the program here, before any manager exists; only an empty optional lets it go
  // on.
  if (const std::optional<int> status = vantrel::tools::parseCommandLine(app, argc, argv)) return *status;
  // The dereference relies on the IsMember check above, so a name added there must also be one
  // parseClockKind knows. The assignment has to come before activateManager, because initModule
  // passes g_clock by value and a later change would not reach the component.
  g_clock = *vantrel::tools::parseClockKind(clock);

  std::vector<std::string> toolSets;
  if (!noActivate) toolSets.push_back("manager.activate_on_start=true");
  vantrel::tools::ArgumentVector managerArgv(
      vantrel::tools::managerArguments(argv[0], managerOptions, kDefaultPort, toolSets));

  // initModule is installed between init and activateManager, so that the manager has it when it
  // is activated.
  RTC::Manager* manager = RTC::Manager::init(managerArgv.argc(), managerArgv.argv());
  manager->setModuleInitProc(initModule);
  manager->activateManager();

  // Fallback for a manager without components; otherwise the first component's own instance name
  // labels the live lines and the summary.
  std::string name = "OdomSink0";
  if (auto components = manager->getComponents(); !components.empty()) {
    name = components.front()->getInstanceName();
  }
  std::unique_ptr<vantrel::tools::PeriodicReporter> reporter;
  if (live) {
    // Shared ownership keeps the rate alive as long as the callback, and lets a lambda that is not
    // mutable update it.
    auto rate = std::make_shared<vantrel::tools::IntervalRate>();
    // Gives the rate its starting count of zero before the reporter exists.
    rate->update(0);
    reporter =
        std::make_unique<vantrel::tools::PeriodicReporter>(std::chrono::seconds(1), [name, json, rate] {
          // One snapshot feeds both the rate and the line, so the figures in a line belong
          // together.
          const auto s = g_stats.snapshot();
          const double hz = rate->update(s.received);
          const std::string line =
              json ? vantrel::tools::liveJson(name, s, hz).dump() : vantrel::tools::liveText(name, s, hz);
          std::printf("%s\n", line.c_str());
          // Standard output into a pipe or file is block buffered, so without the flush the lines
          // would arrive late and in bursts.
          std::fflush(stdout);
        });
  }

  // Passing false keeps main in here until the manager shuts down.
  manager->runManager(false);
  // Stopped before the last snapshot so that no live line follows the summary; the pointer is null
  // without --live.
  if (reporter) reporter->stop();

  const auto summary = g_stats.snapshot();
  if (json) {
    std::printf("%s\n",
                vantrel::tools::summaryJson(name, summary, vantrel::tools::toString(g_clock)).dump().c_str());
  } else {
    std::printf("%s", vantrel::tools::summaryText(name, summary, vantrel::tools::toString(g_clock)).c_str());
  }
  std::fflush(stdout);
  return 0;
}
