// A sink killed and started again on the same endpoint: the hub still holds a connection to the old
// process, which its ORB finds dead only when it uses it. Connecting the new sink must work on the
// first try all the same, every time, and the new connector must count no failure for it.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/OrbEnvironment.h"
#include "support/RemoteComponent.h"
#include "support/WaitFor.h"
#include "system/ReliabilitySupport.h"
#include "system/ToolProcess.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// The counters of connector `id` on the hub's out-port `branch`; false when there is none.
bool connectorCounters(RTC::RTObject_ptr hub, const std::string& branch, const std::string& id,
                       RTC::ConnectorStats& into) {
  RTC::ComponentStats_var stats = hub->get_statistics();
  for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
    const RTC::PortStats& p = stats->ports[i];
    if (std::string(p.name.in()).find("." + branch) == std::string::npos) continue;
    for (CORBA::ULong k = 0; k < p.connectors.length(); ++k) {
      if (id != p.connectors[k].connector_id.in()) continue;
      into = p.connectors[k];
      return true;
    }
  }
  return false;
}

struct ReconnectCase {
  const char* name;
  std::vector<std::string> options;  // mwctl connect's connector options
};

void PrintTo(const ReconnectCase& c, std::ostream* os) { *os << c.name; }

class SinkRestartedOnItsPort : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(SinkRestartedOnItsPort, ConnectsOnTheFirstTryAndCountsNoFailure) {
  HubProcess hub;
  ASSERT_TRUE(hub.ready()) << hub.process().err();
  ASSERT_EQ(hub.component()->activate(), RTC::RTC_OK);
  RTC::Port_var in = hub.portNamed("OdometryIn");
  RTC::ConnectorProfile sourceProfile;
  RTC::InPortAny_var source = openInPort(in.in(), sourceProfile);
  ASSERT_FALSE(CORBA::is_nil(source)) << reasonOf(sourceProfile);

  ToolProcess sink(ODOM_SINK_PATH, "OdomSink0", {});
  const std::string sinkIn = sink.portAddress("OdometryIn");
  std::int64_t sequence = 0;
  // One branch per sink process (the hub has four): the connectors to dead sinks stay where they
  // are, and a branch's samples go to its own connector alone.
  constexpr int kRestarts = 3;
  for (int round = 0; round <= kRestarts; ++round) {
    SCOPED_TRACE("sink process " + std::to_string(round + 1));
    if (round > 0) sink.restart();
    ASSERT_TRUE(sink.ready()) << sink.process().err();

    // The connector to the old process stays: the hub keeps trying it, as it does for any peer
    // that went away, and nothing has used the hub's connection to the old process since it died.
    const std::string branch = "OdometryOut" + std::to_string(round);
    std::string output;
    std::vector<std::string> connect = {"connect", hub.address() + "." + branch, sinkIn};
    connect.insert(connect.end(), GetParam().options.begin(), GetParam().options.end());
    // The first try: no second chance for this one.
    ASSERT_TRUE(runMwctl(connect, output)) << output;
    const std::string marker = ", connector ";
    const std::size_t at = output.find(marker);
    ASSERT_NE(at, std::string::npos) << output;
    const std::string id = output.substr(
        at + marker.size(), output.find_first_of(" \n", at + marker.size()) - (at + marker.size()));
    ASSERT_TRUE(feedUntilReceived(source.in(), sink.component(), 3, 50, sequence))
        << "the new sink receives nothing";

    // The connectors to the dead processes reach this one too (same port, same object key), and
    // Flush sends branch after branch in one thread: the sink may have its samples before this
    // connector's first call has returned and been counted. Wait for the count; failures stay 0.
    RTC::ConnectorStats counters;
    bool found = false;
    waitFor(
        [&] {
          found = connectorCounters(hub.component(), branch, id, counters);
          return found && counters.sent > 0;
        },
        kSanitized ? 60s : 15s, 10ms);
    ASSERT_TRUE(found) << "no connector " << id << " on the hub";
    EXPECT_GT(counters.sent, 0u);
    EXPECT_EQ(counters.failed.comm_failure + counters.failed.transient + counters.failed.timeout +
                  counters.failed.other,
              0u)
        << counters.health.reason.in();
    sink.release();
    ASSERT_TRUE(sink.process().signal(SIGKILL));
    ASSERT_TRUE(sink.process().wait(10s));
  }
  source = RTC::InPortAny::_nil();
  hub.stop();
}

INSTANTIATE_TEST_SUITE_P(Connectors, SinkRestartedOnItsPort,
                         ::testing::Values(ReconnectCase{"PushNew", {"--subscription", "new"}},
                                           ReconnectCase{"PushFlush", {"--subscription", "flush"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel_test
