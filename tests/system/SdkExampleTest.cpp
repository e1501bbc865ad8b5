// The example component built out of tree against the installed middleware (see sdk_setup.sh), run
// from the install with the hub and the odometry tools: in a process of its own and loaded as a
// module into the hub's, with each kind of execution context.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/RemoteComponent.h"
#include "system/LocalComponent.h"
#include "system/SdkSupport.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

const std::string kBin = std::string(SDK_PREFIX) + "/bin/";
const std::string kScaler = std::string(SDK_EXAMPLE_BUILD) + "/velocity-scaler";
const std::string kScalerModule = std::string(SDK_EXAMPLE_BUILD) + "/libvelocity_scaler.so";

struct Placement {
  const char* name;
  const char* contextKind;  // the scaler's execution context
  bool asModule;            // in the hub's process, else in its own
};

void PrintTo(const Placement& placement, std::ostream* out) { *out << placement.name; }

std::vector<std::string> endpointArgs(int port) {
  return {"--set", "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(port)};
}

// The number after `name` in odom-sink's summary ("  received    97  (...)"); -1 when absent.
long long summaryCount(const std::string& summary, const std::string& name) {
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    long long value = -1;
    if (words >> first && first == name && words >> value) return value;
  }
  return -1;
}

class VelocityScalerRun : public ::testing::TestWithParam<Placement> {
 protected:
  // The hub and the scaler, both activated on start; `scalerSets` are KEY=VALUE for the scaler's
  // manager.
  void start(const std::vector<std::string>& scalerSets) {
    // What the scaler's manager is told, in whichever process the scaler runs.
    std::vector<std::string> scalerArgs;
    if (GetParam().asModule)
      scalerArgs = {"--set", "manager.modules=" + kScalerModule + ":VelocityScalerInit"};
    std::vector<std::string> sets = {"VelocityScaler.ec.kind=" + std::string(GetParam().contextKind),
                                     "manager.activate_on_start=true"};
    sets.insert(sets.end(), scalerSets.begin(), scalerSets.end());
    for (const auto& set : sets) scalerArgs.insert(scalerArgs.end(), {"--set", set});

    std::vector<std::string> hubArgs = endpointArgs(hubPort);
    hubArgs.insert(hubArgs.end(), {"--set", "ec.kind=event", "--set", "manager.activate_on_start=true"});
    if (GetParam().asModule) {
      hubArgs.insert(hubArgs.end(), scalerArgs.begin(), scalerArgs.end());
    } else {
      const std::vector<std::string> endpoint = endpointArgs(scalerPort);
      scalerArgs.insert(scalerArgs.begin(), endpoint.begin(), endpoint.end());
    }

    hubProcess = std::make_unique<Process>(kBin + "vantrel", hubArgs);
    hub = waitForComponent(hubPort, "Vantrel0", *hubProcess);
    ASSERT_FALSE(CORBA::is_nil(hub)) << hubProcess->err();
    if (GetParam().asModule) {
      scaler = waitForComponent(hubPort, "VelocityScaler0", *hubProcess);
      ASSERT_FALSE(CORBA::is_nil(scaler)) << hubProcess->err();
    } else {
      scalerProcess = std::make_unique<Process>(kScaler, scalerArgs);
      scaler = waitForComponent(scalerPort, "VelocityScaler0", *scalerProcess);
      ASSERT_FALSE(CORBA::is_nil(scaler)) << scalerProcess->err();
    }
    ASSERT_TRUE(waitForState(hub.in(), RTC::ACTIVE_STATE, 5s));
    ASSERT_TRUE(waitForState(scaler.in(), RTC::ACTIVE_STATE, 5s));
  }

  void TearDown() override {
    stop(scalerProcess.get(), scaler);
    stop(hubProcess.get(), hub);
  }

  // Asks the process to exit through one of its components; it must end cleanly.
  static void stop(Process* process, RTC::RTObject_var& component) {
    if (process == nullptr) return;
    if (!CORBA::is_nil(component)) component->exit();
    component = RTC::RTObject::_nil();
    EXPECT_TRUE(process->wait(10s));
    EXPECT_EQ(process->exitCode(), 0) << process->err();
  }

  int hubPort = freeLoopbackPort();
  int scalerPort = freeLoopbackPort();
  std::unique_ptr<Process> hubProcess;
  std::unique_ptr<Process> scalerProcess;  // none when the scaler is a module of the hub's process
  RTC::RTObject_var hub;
  RTC::RTObject_var scaler;
};

TEST_P(VelocityScalerRun, ScalesPositionByTheGainAndKeepsHeadingAndStamp) {
  ASSERT_NO_FATAL_FAILURE(start({"VelocityScaler0.conf.default.Gain=2.5"}));
  LocalComponent source("Source", 0, 1);
  LocalComponent sink("Sink", 1, 0);
  RTC::Port_var sourceOut = source.port("Out0");
  RTC::Port_var sinkIn = sink.port("In0");
  RTC::Port_var scalerIn = findPort(scaler.in(), "OdometryIn");
  RTC::Port_var scalerOut = findPort(scaler.in(), "OdometryOut");
  std::string reason;
  ASSERT_TRUE(connectPush(sourceOut.in(), scalerIn.in(), "Flush", reason)) << reason;
  ASSERT_TRUE(connectPush(scalerOut.in(), sinkIn.in(), "Flush", reason)) << reason;

  struct Step {
    const char* gainToSet;  // nullptr: leave the gain as it is
    bool accepted;
    double x, y, theta;
    double expectedX, expectedY;
  };
  const std::vector<Step> steps = {
      {nullptr, true, 4, -2, 0.5, 10, -5},  // the gain of the configuration
      {"fast", false, 2, 1, -0.25, 2, 1},   // refused: the gain is back at its default 1
      {"0.5", true, 6, 3, 3.0, 3, 1.5},     // applied between two cycles
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.gainToSet != nullptr) {
      bool refused = false;
      try {
        scaler->set_configuration("Gain", step.gainToSet);
      } catch (const RTC::InvalidConfiguration&) {
        refused = true;
      }
      EXPECT_EQ(refused, !step.accepted) << "Gain=" << step.gainToSet;
    }
    RTC::TimedOdometry sent{};
    sent.tm.sec = 100 + static_cast<CORBA::ULong>(i);
    sent.tm.nsec = 7;
    sent.x = step.x;
    sent.y = step.y;
    sent.theta = step.theta;
    source.outPorts[0]->write(sent);
    RTC::TimedOdometry got{};
    ASSERT_TRUE(sink.receive(0, got, 5s)) << "step " << i;
    EXPECT_EQ(got.x, step.expectedX) << "step " << i;
    EXPECT_EQ(got.y, step.expectedY) << "step " << i;
    EXPECT_EQ(got.theta, step.theta) << "step " << i;
    EXPECT_EQ(got.tm.sec, sent.tm.sec) << "step " << i;
    EXPECT_EQ(got.tm.nsec, 7u) << "step " << i;
  }
}

// odom-source -> hub -> scaler -> odom-sink, every program from the install.
TEST_P(VelocityScalerRun, CarriesTheOdometryToolsSamplesThroughTheHub) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  const int sinkPort = freeLoopbackPort();
  const int sourcePort = freeLoopbackPort();
  Process sinkProcess(kBin + "odom-sink", {"--port", std::to_string(sinkPort)});
  RTC::RTObject_var sink = waitForComponent(sinkPort, "OdomSink0", sinkProcess);
  ASSERT_FALSE(CORBA::is_nil(sink)) << sinkProcess.err();
  constexpr int kCount = 100;
  Process sourceProcess(kBin + "odom-source", {"--port", std::to_string(sourcePort), "--rate", "200",
                                               "--count", std::to_string(kCount)});
  RTC::RTObject_var source = waitForComponent(sourcePort, "OdomSource0", sourceProcess);
  ASSERT_FALSE(CORBA::is_nil(source)) << sourceProcess.err();

  RTC::Port_var sourceOut = findPort(source.in(), "OdometryOut");
  RTC::Port_var hubIn = findPort(hub.in(), "OdometryIn");
  RTC::Port_var hubOut = findPort(hub.in(), "OdometryOut0");
  RTC::Port_var scalerIn = findPort(scaler.in(), "OdometryIn");
  RTC::Port_var scalerOut = findPort(scaler.in(), "OdometryOut");
  RTC::Port_var sinkIn = findPort(sink.in(), "OdometryIn");
  std::string reason;
  ASSERT_TRUE(connectPush(sourceOut.in(), hubIn.in(), "Flush", reason)) << reason;
  ASSERT_TRUE(connectPush(hubOut.in(), scalerIn.in(), "New", reason)) << reason;
  ASSERT_TRUE(connectPush(scalerOut.in(), sinkIn.in(), "New", reason)) << reason;

  ASSERT_EQ(source->activate(), RTC::RTC_OK);
  // The source ends itself after its last sample.
  ASSERT_TRUE(sourceProcess.wait(30s)) << sourceProcess.err();
  EXPECT_EQ(sourceProcess.exitCode(), 0) << sourceProcess.err();
  EXPECT_NE(sourceProcess.out().find("sent " + std::to_string(kCount) + " samples"), std::string::npos)
      << sourceProcess.out();
  sink->exit();
  ASSERT_TRUE(sinkProcess.wait(10s));
  const std::string summary = sinkProcess.out();

  // A stage reads only the newest sample, so one may be overtaken, but none is invented, repeated
  // or reordered, and with the default gain of 1 each keeps its sequence number (x).
  const long long received = summaryCount(summary, "received");
  EXPECT_GT(received, 0) << summary;
  EXPECT_EQ(summaryCount(summary, "duplicates"), 0) << summary;
  EXPECT_EQ(summaryCount(summary, "reordered"), 0) << summary;
  EXPECT_LE(received + summaryCount(summary, "gaps"), kCount) << summary;

  const std::string hubProcessName = profileProperty(hub.in(), "manager.process");
  if (GetParam().asModule) {
    EXPECT_EQ(profileProperty(scaler.in(), "manager.process"), hubProcessName);
  } else {
    EXPECT_NE(profileProperty(scaler.in(), "manager.process"), hubProcessName);
  }
}

INSTANTIATE_TEST_SUITE_P(Sdk, VelocityScalerRun,
                         ::testing::Values(Placement{"OwnProcessPeriodic", "periodic", false},
                                           Placement{"OwnProcessEvent", "event", false},
                                           Placement{"ModulePeriodic", "periodic", true},
                                           Placement{"ModuleEvent", "event", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel_test
