// vantrel-dds-bridge: one DdsBridge component in a manager of its own, between its ports and DDS
// topics that ROS 2 nodes on Cyclone DDS publish and subscribe.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "middleware/manager/Manager.h"
#include "tools/common/CommandLine.h"
#include "tools/common/ManagerArgs.h"
#include "tools/dds-bridge/DdsBridge.h"
#include "tools/dds-bridge/DdsDomain.h"

namespace {

constexpr int kDefaultPort = 2813;

// Static, so it outlives the manager. The options in main write the frame names straight into it,
// and main prints its counters at the end.
vantrel_dds::BridgeSettings g_settings;

// The manager's module init procedure. The factory has to be registered before createComponent can
// find "DdsBridge"; a failed creation ends the process with status 1, as there would be nothing to
// run.
void initModule(RTC::Manager* manager) {
  vantrel_dds::registerDdsBridgeFactory(manager, g_settings);
  if (manager->createComponent("DdsBridge") == nullptr) {
    std::fprintf(stderr, "vantrel-dds-bridge: %s\n", manager->lastCreationError().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Bridges the component DdsBridge0 and DDS the way a ROS 2 node on Cyclone DDS sees it: every sample\n"
      "arriving on its in-port OdometryIn is published as nav_msgs/msg/Odometry on --publish TOPIC, and\n"
      "every nav_msgs/msg/Odometry message on --subscribe TOPIC is written on its out-port OdometryOut.\n"
      "Topic NAME is the DDS topic rt/NAME of type nav_msgs::msg::dds_::Odometry_, with ROS 2's default\n"
      "QoS (reliable, volatile, keep last 10). The component waits for `mwctl activate` unless --activate\n"
      "is given."};
  app.name("vantrel-dds-bridge");
  vantrel::tools::ManagerOptions managerOptions;
  std::string publish, subscribe, configFile;
  int domain = 0;
  bool activate = false, printConfig = false;
  app.add_option("--publish", publish, "ROS 2 topic the in-port's samples are published on")
      ->type_name("TOPIC");
  app.add_option("--subscribe", subscribe, "ROS 2 topic whose messages the out-port writes")
      ->type_name("TOPIC");
  app.add_option("--domain", domain, "DDS domain id (ROS_DOMAIN_ID)")
      ->check(CLI::Range(0, 232))
      ->capture_default_str();
  app.add_option("--frame-id", g_settings.frameId, "header.frame_id of what is published")
      ->capture_default_str();
  app.add_option("--child-frame-id", g_settings.childFrameId, "child_frame_id of what is published")
      ->capture_default_str();
  app.add_option("--dds-config", configFile, "Cyclone DDS XML configuration (default: loopback only)")
      ->check(CLI::ExistingFile)
      ->type_name("FILE.xml");
  app.add_flag("--print-dds-config", printConfig,
               "print the default configuration (for CYCLONEDDS_URI of the ROS 2 side) and exit");
  app.add_flag("--activate", activate, "bridge at once instead of waiting for mwctl activate");
  vantrel::tools::addManagerOptions(app, managerOptions, kDefaultPort);
  app.footer(
      "Reachable at 127.0.0.1:PORT/DdsBridge0. By default DDS stays on this machine: the loopback "
      "interface,\n"
      "no multicast, peers found by unicast on 127.0.0.1; a ROS 2 node there finds the bridge with the same\n"
      "configuration (--print-dds-config).");
  // A value is the exit status to end with at once; none means carry on.
  if (const std::optional<int> status = vantrel::tools::parseCommandLine(app, argc, argv)) return *status;
  // Comes before the topic checks, so that --print-dds-config works without a topic.
  if (printConfig) {
    std::cout << vantrel_dds::loopbackConfig() << "\n";
    return 0;
  }
  if (publish.empty() && subscribe.empty()) {
    std::cerr << "vantrel-dds-bridge: nothing to bridge: give --publish TOPIC, --subscribe TOPIC or both "
                 "(try --help)\n";
    // Status 2 marks an unusable command line; a failure to set up DDS returns 1.
    return 2;
  }
  // Checks both names before joining DDS, so a mistyped one is reported as a usage error and not
  // as the exception DdsDomain would throw. An empty name means that direction was not asked for.
  for (const std::string* topic : {&publish, &subscribe}) {
    if (!topic->empty() && vantrel_dds::ddsTopicName(*topic).empty()) {
      std::cerr << "vantrel-dds-bridge: \"" << *topic
                << "\" is not a ROS 2 topic name (letters, digits and '_' between slashes, no token starting "
                   "with a "
                   "digit)\n";
      return 2;
    }
  }
  // A given file replaces the loopback default as a whole; nothing is merged, so settings it
  // leaves out do not come from loopbackConfig().
  std::string configXml = vantrel_dds::loopbackConfig();
  if (!configFile.empty()) {
    std::ifstream in(configFile);
    std::ostringstream text;
    text << in.rdbuf();
    configXml = text.str();
  }

  // Declared outside the try block so that the endpoints live until main returns, after
  // runManager() has ended.
  std::unique_ptr<vantrel_dds::DdsDomain> dds;
  try {
    dds = std::make_unique<vantrel_dds::DdsDomain>(static_cast<dds_domainid_t>(domain), configXml);
    // A direction not requested keeps entity 0, which DdsBridge treats as off. If the reader fails
    // after the writer was made, returning from main destroys dds and the writer with it.
    if (!publish.empty()) g_settings.writer = dds->writer(publish);
    if (!subscribe.empty()) g_settings.reader = dds->reader(subscribe);
  } catch (const std::runtime_error& e) {
    std::cerr << "vantrel-dds-bridge: " << e.what() << " (check --domain and --dds-config)\n";
    return 1;
  }

  // onExecute polls the DDS reader, so it needs a context that calls it periodically.
  std::vector<std::string> toolSets = {"DdsBridge.ec.kind=periodic"};
  if (activate) toolSets.push_back("manager.activate_on_start=true");
  vantrel::tools::ArgumentVector managerArgv(
      vantrel::tools::managerArguments(argv[0], managerOptions, kDefaultPort, toolSets));
  RTC::Manager* manager = RTC::Manager::init(managerArgv.argc(), managerArgv.argv());
  // Has to be set before activateManager(), or the component would not be created during
  // activation.
  manager->setModuleInitProc(initModule);
  manager->activateManager();
  manager->runManager(false);

  // Read after runManager() returns, to give the run's totals: published counts successful DDS
  // writes, delivered the messages written to the out-port, refused those fromDds turned down.
  std::printf("DdsBridge0 published %llu, delivered %llu, refused %llu\n",
              static_cast<unsigned long long>(g_settings.published.load()),
              static_cast<unsigned long long>(g_settings.delivered.load()),
              static_cast<unsigned long long>(g_settings.refused.load()));
  std::fflush(stdout);
  return 0;
}
