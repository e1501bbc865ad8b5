// A running hub reports, through get_statistics(), what its branches delivered: the same numbers
// the sinks counted themselves, and why the branches to a killed and to a frozen sink stopped.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "middleware/base/NVUtil.h"
#include "middleware/statistics/ConnectorStatistics.h"
#include "support/OrbEnvironment.h"
#include "support/Process.h"
#include "support/RemoteComponent.h"
#include "support/WaitFor.h"
#include "system/LocalComponent.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

constexpr int kSamples = 20;

RTC::ReturnCode_t connect(RTC::Port_ptr out, RTC::Port_ptr in, const char* name, const char* dataflow,
                          const char* subscription, RTC::ConnectorProfile& profile) {
  profile.name = name;
  profile.connector_id = "";
  profile.ports.length(2);
  profile.ports[0] = RTC::Port::_duplicate(out);
  profile.ports[1] = RTC::Port::_duplicate(in);
  profile.properties.length(0);
  NVUtil::appendString(profile.properties, "dataport.interface_type", "CORBA_Any");
  NVUtil::appendString(profile.properties, "dataport.dataflow_type", dataflow);
  if (subscription != nullptr)
    NVUtil::appendString(profile.properties, "dataport.subscription_type", subscription);
  return out->connect(profile);
}

RTC::TimedOdometry sample(int n) {
  RTC::TimedOdometry s{};
  s.tm.sec = static_cast<CORBA::ULong>(n);
  s.x = n;
  return s;
}

const RTC::PortStats* portNamed(const RTC::ComponentStats& stats, const std::string& name) {
  for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
    if (name == stats.ports[i].name.in()) return &stats.ports[i];
  }
  return nullptr;
}

// Waits until the process is stopped: kill(SIGSTOP) returns before the target has actually stopped,
// and a peer that still answers its first call would count as a delivery.
bool waitUntilStopped(pid_t pid, std::chrono::milliseconds timeout) {
  return waitFor(
      [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');  // the state follows the command name in parentheses
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
      },
      timeout, std::chrono::milliseconds(1));
}

std::uint64_t failures(const RTC::ConnectorStats& c) {
  return c.failed.timeout + c.failed.transient + c.failed.comm_failure + c.failed.other;
}

// A vantrel process used as a sink: its in-port takes the samples, and the test kills or stops it.
struct SinkProcess {
  SinkProcess()
      : process(VANTREL_PATH, {"--set", "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(port)}),
        component(waitForComponent(port, "Vantrel0", process)) {}
  int port = freeLoopbackPort();
  Process process;
  RTC::RTObject_var component;
};

// source (here) -> hub (own process) -> five branches: New, Flush and Pull into sinks here, New into
// a sink process that is killed and New into one that is frozen (SIGSTOP) before the samples flow.
TEST(HubStatistics, MatchTheSinksAndTellWhyBrokenBranchesStopped) {
  const int hubPort = freeLoopbackPort();
  Process hubProcess(VANTREL_PATH, {"--set", "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(hubPort),
                                    "--set", "ec.kind=event", "--set", "orb.call_timeout_ms=300", "--set",
                                    "Vantrel0.conf.default.BranchNum=5"});
  RTC::RTObject_var hub = waitForComponent(hubPort, "Vantrel0", hubProcess);
  ASSERT_FALSE(CORBA::is_nil(hub)) << hubProcess.err();
  SinkProcess killed;
  SinkProcess frozen;
  ASSERT_FALSE(CORBA::is_nil(killed.component)) << killed.process.err();
  ASSERT_FALSE(CORBA::is_nil(frozen.component)) << frozen.process.err();
  RTC::Port_var killedIn = findPort(killed.component.in(), "OdometryIn");
  RTC::Port_var frozenIn = findPort(frozen.component.in(), "OdometryIn");

  ASSERT_EQ(hub->activate(), RTC::RTC_OK);
  LocalComponent source("Source", 0, 1);
  LocalComponent sinks("Sinks", 3, 0);
  RTC::Port_var sourceOut = source.port("Out0");
  RTC::Port_var hubIn = findPort(hub.in(), "OdometryIn");
  std::vector<RTC::Port_var> hubOut;
  for (int i = 0; i < 5; ++i) hubOut.emplace_back(findPort(hub.in(), "OdometryOut" + std::to_string(i)));
  std::vector<RTC::Port_var> sinkIn;
  for (int i = 0; i < 3; ++i) sinkIn.emplace_back(sinks.port("In" + std::to_string(i)));

  RTC::ConnectorProfile profile;
  ASSERT_EQ(connect(sourceOut.in(), hubIn.in(), "src", "Push", "Flush", profile), RTC::RTC_OK);
  ASSERT_EQ(connect(hubOut[0].in(), sinkIn[0].in(), "new", "Push", "New", profile), RTC::RTC_OK);
  ASSERT_EQ(connect(hubOut[1].in(), sinkIn[1].in(), "flush", "Push", "Flush", profile), RTC::RTC_OK);
  ASSERT_EQ(connect(hubOut[2].in(), sinkIn[2].in(), "pull", "Pull", nullptr, profile), RTC::RTC_OK);
  ASSERT_EQ(connect(hubOut[3].in(), killedIn.in(), "killed", "Push", "New", profile), RTC::RTC_OK);
  ASSERT_EQ(connect(hubOut[4].in(), frozenIn.in(), "frozen", "Push", "New", profile), RTC::RTC_OK);
  ASSERT_TRUE(killed.process.signal(SIGKILL));
  ASSERT_TRUE(killed.process.wait(10s));
  ASSERT_TRUE(frozen.process.signal(SIGSTOP));
  ASSERT_TRUE(waitUntilStopped(frozen.process.pid(), 5s));

  for (int n = 1; n <= kSamples; ++n) {
    source.outPorts[0]->write(sample(n));
    for (int i = 0; i < 3; ++i) {
      RTC::TimedOdometry got{};
      ASSERT_TRUE(sinks.receive(i, got, 5s)) << "branch " << i << " sample " << n;
      // A pull may fetch the previous sample once more before the new one reached the hub.
      while (got.x < n && sinks.receive(i, got, 5s)) {
      }
      ASSERT_EQ(got.x, n) << "branch " << i;
    }
  }

  // The frozen branch's first call ends after the call timeout; wait for it to be counted.
  RTC::ComponentStats_var stats;
  const RTC::ConnectorStats* frozenBranch = nullptr;
  waitFor(
      [&] {
        stats = hub->get_statistics();
        const RTC::PortStats* out4 = portNamed(stats.in(), "Vantrel0.OdometryOut4");
        frozenBranch = out4 && out4->connectors.length() == 1 ? &out4->connectors[0] : nullptr;
        return frozenBranch == nullptr || frozenBranch->failed.timeout != 0;
      },
      10s);
  ASSERT_NE(frozenBranch, nullptr) << "the frozen branch's connector is not on OdometryOut4 alone";

  const RTC::ComponentStats& s = stats.in();
  EXPECT_STREQ(s.instance_name.in(), "Vantrel0");
  const RTC::PortStats* in = portNamed(s, "Vantrel0.OdometryIn");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->received, static_cast<std::uint64_t>(kSamples));
  EXPECT_EQ(in->refused, 0u);
  EXPECT_STREQ(s.execution_context.kind.in(), "event");
  EXPECT_GE(s.execution_context.execute.count, static_cast<std::uint64_t>(kSamples));

  // What the sinks here counted themselves.
  const RTC::ComponentStats sinkStats = sinks.getStatistics();

  struct Healthy {
    int branch;
    const char* subscription;
  };
  for (const Healthy& h : {Healthy{0, "New"}, Healthy{1, "Flush"}}) {
    const RTC::PortStats* out = portNamed(s, "Vantrel0.OdometryOut" + std::to_string(h.branch));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->connectors.length(), 1u);
    const RTC::ConnectorStats& c = out->connectors[0];
    EXPECT_STREQ(c.subscription_type.in(), h.subscription);
    EXPECT_EQ(c.written, static_cast<std::uint64_t>(kSamples)) << h.subscription;
    EXPECT_EQ(c.sent, static_cast<std::uint64_t>(kSamples)) << h.subscription;
    EXPECT_EQ(c.skipped, 0u) << h.subscription;
    EXPECT_EQ(failures(c), 0u) << h.subscription;
    EXPECT_EQ(c.latency.count, static_cast<std::uint64_t>(kSamples)) << h.subscription;
    EXPECT_EQ(c.health.state, RTC::CONNECTOR_FLOWING) << h.subscription;
    const RTC::PortStats* sink = portNamed(sinkStats, "Sinks.In" + std::to_string(h.branch));
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->received, c.sent) << h.subscription;
  }

  // The pull branch is counted by the sink that pulls; the hub knows how many gets it served.
  const RTC::PortStats* pulled = portNamed(s, "Vantrel0.OdometryOut2");
  ASSERT_NE(pulled, nullptr);
  EXPECT_EQ(pulled->connectors.length(), 0u);
  EXPECT_GE(pulled->served, static_cast<std::uint64_t>(kSamples));
  const RTC::PortStats* puller = portNamed(sinkStats, "Sinks.In2");
  ASSERT_NE(puller, nullptr);
  ASSERT_EQ(puller->connectors.length(), 1u);
  EXPECT_EQ(puller->connectors[0].health.state, RTC::CONNECTOR_FLOWING);
  EXPECT_GE(puller->connectors[0].sent, static_cast<std::uint64_t>(kSamples));

  // The killed sink: every attempt failed as unreachable (or broken once), none was delivered.
  const RTC::PortStats* out3 = portNamed(s, "Vantrel0.OdometryOut3");
  ASSERT_NE(out3, nullptr);
  ASSERT_EQ(out3->connectors.length(), 1u);
  const RTC::ConnectorStats& dead = out3->connectors[0];
  EXPECT_EQ(dead.written, static_cast<std::uint64_t>(kSamples));
  EXPECT_EQ(dead.sent, 0u);
  EXPECT_GE(failures(dead), 1u);
  EXPECT_LE(failures(dead) + dead.skipped, static_cast<std::uint64_t>(kSamples));
  EXPECT_EQ(dead.failed.transient + dead.failed.comm_failure, failures(dead));
  EXPECT_EQ(dead.health.state, RTC::CONNECTOR_FAILING);
  EXPECT_EQ(dead.health.consecutive_failures, failures(dead));
  EXPECT_TRUE(dead.health.last_error == RTC::FAILURE_TRANSIENT ||
              dead.health.last_error == RTC::FAILURE_COMM_FAILURE)
      << RTC::toString(dead.health.last_error);
  EXPECT_NE(dead.health.since_wall_ns, 0);

  // The frozen sink: its calls time out; nothing was delivered.
  ASSERT_NE(frozenBranch, nullptr);
  EXPECT_EQ(frozenBranch->written, static_cast<std::uint64_t>(kSamples));
  EXPECT_EQ(frozenBranch->sent, 0u);
  EXPECT_GE(frozenBranch->failed.timeout, 1u);
  EXPECT_EQ(frozenBranch->failed.timeout, failures(*frozenBranch));
  EXPECT_EQ(frozenBranch->health.state, RTC::CONNECTOR_FAILING);
  EXPECT_EQ(frozenBranch->health.last_error, RTC::FAILURE_TIMEOUT);
  EXPECT_NE(std::string(frozenBranch->health.reason.in()).find("TIMEOUT"), std::string::npos)
      << frozenBranch->health.reason.in();

  frozen.process.signal(SIGCONT);
  EXPECT_EQ(hub->deactivate(), RTC::RTC_OK);
  frozen.component->exit();
  EXPECT_TRUE(frozen.process.wait(10s));
  hub->exit();
  EXPECT_TRUE(hubProcess.wait(10s));
  EXPECT_EQ(hubProcess.exitCode(), 0) << hubProcess.err();
}

}  // namespace
}  // namespace vantrel_test
