// odom-source: one OdomSource component in a manager of its own.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "middleware/manager/Manager.h"
#include "tools/common/CommandLine.h"
#include "tools/common/ManagerArgs.h"
#include "tools/odom-source/OdomSource.h"

namespace {

constexpr int kDefaultPort = 2811;

// The component holds a reference to this object, and main reads the sent count from it after the
// manager has stopped.
vantrel::tools::SourceSettings g_settings;

// Registers the factory first, because createComponent finds the type by its name; if creation
// fails the process exits with status 1.
void initModule(RTC::Manager* manager) {
  vantrel::tools::registerOdomSourceFactory(manager, g_settings);
  if (manager->createComponent("OdomSource") == nullptr) {
    std::fprintf(stderr, "odom-source: %s\n", manager->lastCreationError().c_str());
    std::exit(1);
  }
}

// Seventeen significant digits bring any double back unchanged when parsed. The stream's default
// of six would turn 1234.5678 into 1234.57, and the execution context would run at another rate
// than the one OdomSource uses for its angle.
std::string rateText(double hz) {
  std::ostringstream text;
  text.precision(17);
  text << hz;
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Writes RTC::TimedOdometry on the out-port \"OdometryOut\" of the component OdomSource0, one sample\n"
      "per cycle at --rate Hz while the component is active: stamp = send time, x = sequence number\n"
      "(0, 1, 2, ...), y and theta a point going round the unit circle. The component waits for\n"
      "`mwctl activate` unless --activate is given."};
  app.name("odom-source");
  vantrel::tools::ManagerOptions managerOptions;
  std::string clock = "monotonic";
  bool activate = false;
  // Parsed straight into the shared settings. The lower bound also keeps the rate away from zero,
  // by which OdomSource::onExecute would divide.
  app.add_option("--rate", g_settings.rateHz, "samples per second")
      ->check(CLI::Range(0.001, 100000.0))
      ->capture_default_str();
  app.add_option("--count", g_settings.count, "samples to send, then exit; 0 sends until stopped")
      ->capture_default_str();
  app.add_option("--clock", clock, "clock of the stamps: monotonic (same machine) or realtime")
      ->check(CLI::IsMember({"monotonic", "realtime"}))
      ->capture_default_str();
  app.add_flag("--activate", activate, "start sending at once instead of waiting for mwctl activate");
  vantrel::tools::addManagerOptions(app, managerOptions, kDefaultPort);
  app.footer("Reachable at 127.0.0.1:PORT/OdomSource0; its out-port is OdomSource0.OdometryOut.");
  if (const std::optional<int> status = vantrel::tools::parseCommandLine(app, argc, argv)) return *status;
  // The IsMember check has already limited the text to two names, which parseClockKind must both
  // know for this dereference to hold.
  g_settings.clock = *vantrel::tools::parseClockKind(clock);

  // The execution context paces the samples: periodic, at the requested rate, for this type only.
  std::vector<std::string> toolSets = {"OdomSource.ec.kind=periodic",
                                       "OdomSource.ec.rate=" + rateText(g_settings.rateHz)};
  if (activate) toolSets.push_back("manager.activate_on_start=true");
  vantrel::tools::ArgumentVector managerArgv(
      vantrel::tools::managerArguments(argv[0], managerOptions, kDefaultPort, toolSets));

  // The settings must be complete by now, since the component may start sending once the manager
  // is activated.
  RTC::Manager* manager = RTC::Manager::init(managerArgv.argc(), managerArgv.argv());
  manager->setModuleInitProc(initModule);
  manager->activateManager();
  manager->runManager(false);

  // The cast matches %llu on platforms where std::uint64_t is unsigned long.
  std::printf("OdomSource0 sent %llu samples\n", static_cast<unsigned long long>(g_settings.sent.load()));
  std::fflush(stdout);
  return 0;
}
