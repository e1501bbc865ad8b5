// Faults on one branch of the hub, each measured through the others: a sink process killed or
// frozen, a sink whose put sleeps past the call timeout or throws, the source restarted, the naming
// service absent or killed. Throughout, every healthy branch gets every sample in order, and the
// hub's execution context (seen through a pull connector that fetches once per cycle) never stalls
// for a call timeout. Samples go in lockstep: the next one only after every healthy branch has the
// last, so "no gap" does not depend on how fast this machine is.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "middleware/base/NVUtil.h"
#include "support/OrbEnvironment.h"
#include "support/RemoteComponent.h"
#include "support/WaitFor.h"
#include "system/ReliabilitySupport.h"
#include "system/ToolProcess.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// The hub's orb.call_timeout_ms in these tests, and how long each fault lasts: longer than two
// call timeouts, so that a branch that waited for the faulty one would be caught.
constexpr auto kCallTimeout = 1000ms;
constexpr auto kFaultLasts = 2500ms;
// Normal delivery takes about a millisecond; this only has to stay below a call timeout.
constexpr auto kHealthyBound = kCallTimeout;

class FaultTest : public ::testing::Test {
 protected:
  void startHub(std::vector<std::string> extra = {}) {
    std::vector<std::string> sets = {"orb.call_timeout_ms=" + std::to_string(kCallTimeout.count())};
    sets.insert(sets.end(), extra.begin(), extra.end());
    hub = std::make_unique<HubProcess>(sets);
    ASSERT_TRUE(hub->ready()) << hub->process().err();
    ASSERT_EQ(hub->component()->activate(), RTC::RTC_OK);
    RTC::Port_var in = hub->portNamed("OdometryIn");
    source = openInPort(in.in(), sourceProfile);
    ASSERT_FALSE(CORBA::is_nil(source)) << reasonOf(sourceProfile);
    ASSERT_EQ(pullFrom(in.in(), probe.reference(), probeProfile), RTC::RTC_OK) << reasonOf(probeProfile);
    ASSERT_TRUE(probe.waitForTicks(10, 10s)) << "the hub's execution context does not run";
    for (int i = 1; i <= 3; ++i) {
      RTC::Port_var out = hubOut(i);
      RTC::ConnectorProfile profile;
      ASSERT_EQ(
          pushTo(out.in(), healthy[static_cast<std::size_t>(i - 1)].reference(), {"Push", "New"}, profile),
          RTC::RTC_OK)
          << reasonOf(profile);
    }
  }

  void TearDown() override {
    source = RTC::InPortAny::_nil();
    if (hub) hub->stop();
  }

  RTC::Port_ptr hubOut(int i) const { return hub->portNamed("OdometryOut" + std::to_string(i)); }

  // Puts the next sample into the hub and waits until every healthy branch has it.
  void sendAndAwait(std::chrono::milliseconds bound) {
    ++sent;
    source->put(anyOf(odometry(sent)));
    for (std::size_t i = 0; i < healthy.size(); ++i) {
      ASSERT_TRUE(healthy[i].waitFor(sent, bound)) << "healthy branch " << i + 1 << " lacks sample " << sent;
    }
  }

  void streamFor(std::chrono::milliseconds duration, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      ASSERT_NO_FATAL_FAILURE(sendAndAwait(bound));
      std::this_thread::sleep_for(2ms);
    }
  }

  void streamCount(int n, std::chrono::milliseconds bound) {
    for (int k = 0; k < n; ++k) ASSERT_NO_FATAL_FAILURE(sendAndAwait(bound));
  }

  // Runs `fault` for kFaultLasts while samples flow, and checks the execution context meanwhile.
  void duringFault(std::chrono::milliseconds healthyBound, std::chrono::milliseconds pauseBound) {
    probe.mark();
    ASSERT_NO_FATAL_FAILURE(streamFor(kFaultLasts, healthyBound));
    EXPECT_LT(probe.longestPause(), pauseBound)
        << "the execution context stalled (" << probe.ticks() << " cycles seen during the fault)";
    // The hub answers remote calls that go through its execution context, too.
    SDOPackage::NVList_var configuration = hub->component()->get_configuration();
    EXPECT_GT(configuration->length(), 0u);
  }

  void expectHealthyComplete() {
    for (std::size_t i = 0; i < healthy.size(); ++i) {
      EXPECT_TRUE(isContiguous(healthy[i].received(), 1, sent)) << "healthy branch " << i + 1;
    }
  }

  std::size_t connectorCount(int out) {
    RTC::Port_var port = hubOut(out);
    RTC::ConnectorProfileList_var list = port->get_connector_profiles();
    return list->length();
  }

  std::array<RecordingSink, 3> healthy;  // on OdometryOut1..3
  CycleProbe probe;
  std::unique_ptr<HubProcess> hub;
  RTC::ConnectorProfile sourceProfile;
  RTC::ConnectorProfile probeProfile;
  RTC::InPortAny_var source;
  std::int64_t sent = 0;
};

// ---- a sink in this process whose put misbehaves ------------------------------------------------

struct SinkFault {
  const char* name;
  SinkMode mode;
  ConnectorRequest connector;
  // Flush sends in the hub's own thread: a stuck peer costs every sample one call timeout.
  bool delaysTheWriter;
};

void PrintTo(const SinkFault& c, std::ostream* os) { *os << c.name; }

class MisbehavingSink : public FaultTest, public ::testing::WithParamInterface<SinkFault> {};

TEST_P(MisbehavingSink, OtherBranchesGetEverySampleAndTheBranchRecovers) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  RecordingSink faulty;
  RTC::Port_var out0 = hubOut(0);
  RTC::ConnectorProfile profile;
  ASSERT_EQ(pushTo(out0.in(), faulty.reference(), GetParam().connector, profile), RTC::RTC_OK)
      << reasonOf(profile);

  ASSERT_NO_FATAL_FAILURE(streamCount(20, 5s));
  ASSERT_TRUE(faulty.waitFor(sent, 5s));

  faulty.setMode(GetParam().mode);
  const std::size_t callsBefore = faulty.calls();
  const auto writerCost = GetParam().delaysTheWriter ? kCallTimeout : 0ms;
  ASSERT_NO_FATAL_FAILURE(duringFault(kHealthyBound + writerCost, kCallTimeout + writerCost));
  EXPECT_GT(faulty.calls(), callsBefore) << "the faulty branch was not tried during the fault";

  // Kept and retried: the connector is still there, and once the peer behaves the next samples
  // reach it.
  faulty.setMode(SinkMode::Record);
  EXPECT_EQ(connectorCount(0), 1u);
  ASSERT_NO_FATAL_FAILURE(streamCount(10, 5s));
  EXPECT_TRUE(faulty.waitFor(sent, kCallTimeout * 3)) << "the faulty branch did not recover";
  expectHealthyComplete();

  // Deactivation with a call to the faulty peer in flight waits for that call only: one call
  // timeout, well within the time a remote deactivate waits for the execution context.
  faulty.setMode(GetParam().mode);
  const std::size_t callsNow = faulty.calls();
  ++sent;
  source->put(anyOf(odometry(sent)));
  EXPECT_TRUE(eventually(
      "the put to the faulty peer", 5s, [&] { return faulty.calls() > callsNow; }, 1ms));
  EXPECT_EQ(hub->component()->deactivate(), RTC::RTC_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MisbehavingSink,
    ::testing::Values(SinkFault{"PutSleepsNew", SinkMode::Sleep, {"Push", "New"}, false},
                      SinkFault{"PutSleepsPeriodic", SinkMode::Sleep, {"Push", "Periodic", "500"}, false},
                      SinkFault{"PutSleepsFlush", SinkMode::Sleep, {"Push", "Flush"}, true},
                      SinkFault{"PutThrowsCorbaException", SinkMode::ThrowCorba, {"Push", "New"}, false},
                      SinkFault{"PutThrowsOtherException", SinkMode::ThrowOther, {"Push", "Flush"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a sink process killed or frozen --------------------------------------------------------------

// odom-sink on a port of its own, reporting its counters once per second as JSON lines.
class SinkProcess : public ToolProcess {
 public:
  SinkProcess() : ToolProcess(ODOM_SINK_PATH, "OdomSink0", {"--live", "--json"}) {}
  RTC::Port_ptr inPort() const { return portNamed("OdometryIn"); }
  std::string inPortAddress() const { return portAddress("OdometryIn"); }

  // Waits until a live report satisfies `accept`; the last report seen goes to `last`.
  template <class Accept>
  bool waitForReport(Accept accept, std::chrono::milliseconds timeout, nlohmann::json& last) {
    bool accepted = false;
    // The sink reports once per second: a short poll would only reparse the same lines.
    waitFor(
        [&] {
          std::istringstream lines(process().out());
          std::string line;
          while (std::getline(lines, line)) {
            const auto report = nlohmann::json::parse(line, nullptr, false);
            if (report.is_discarded() || !report.contains("live")) continue;
            last = report;
            if (accept(report)) {
              accepted = true;
              return true;
            }
          }
          return !process().running();
        },
        timeout, 100ms);
    return accepted;
  }
};

std::int64_t counter(const nlohmann::json& report, const char* name) {
  return report.contains(name) ? report[name].get<std::int64_t>() : -1;
}

enum class ProcessFault { Kill, Freeze };

struct SinkProcessFault {
  const char* name;
  ProcessFault fault;
  ConnectorRequest connector;
  std::vector<std::string> mwctlOptions;  // the same connector, as mwctl connect makes it
};

void PrintTo(const SinkProcessFault& c, std::ostream* os) { *os << c.name; }

class SinkProcessFaults : public FaultTest, public ::testing::WithParamInterface<SinkProcessFault> {
 protected:
  // One sample, awaited at the sink too: it becomes the sink's lowest number, so from then on its
  // received and missing counts tell whether the last sample arrived. A connector made while
  // OdometryOut0 held an unread sample may have sent that one first (adopted): then it is the lowest.
  void primeSink(SinkProcess& sink, std::int64_t& first, nlohmann::json& report) {
    const std::int64_t before = sent;
    ASSERT_NO_FATAL_FAILURE(sendAndAwait(5s));
    ASSERT_TRUE(
        sink.waitForReport([&](const nlohmann::json& r) { return counter(r, "received") >= 1; }, 10s, report))
        << "sample " << sent << " did not reach the sink: " << report.dump();
    // The sink holds a sample of this connector, so its first read is done and counted.
    first = adoptedByOut0() > 0 ? before : sent;
  }

  std::uint64_t adoptedByOut0() {
    RTC::ComponentStats_var stats = hub->component()->get_statistics();
    for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
      const std::string name = stats->ports[i].name.in();
      if (name.size() < 13 || name.compare(name.size() - 13, 13, ".OdometryOut0") != 0) continue;
      std::uint64_t adopted = 0;
      for (CORBA::ULong k = 0; k < stats->ports[i].connectors.length(); ++k) {
        adopted += stats->ports[i].connectors[k].adopted;
      }
      return adopted;
    }
    return 0;
  }

  // With no duplicate, what the sink received plus what it counts missing covers every number from
  // its first sample to its highest: that is the last one sent exactly when it arrived.
  void expectLastArrived(SinkProcess& sink, std::int64_t first, nlohmann::json& report) {
    const std::int64_t span = sent - first + 1;
    EXPECT_TRUE(sink.waitForReport(
        [&](const nlohmann::json& r) { return counter(r, "received") + counter(r, "gaps") == span; }, 10s,
        report))
        << "sample " << sent << " did not reach the sink: " << report.dump();
  }
};

TEST_P(SinkProcessFaults, OtherBranchesGetEverySampleAndTheSinkIsServedAgain) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  SinkProcess sink;
  ASSERT_TRUE(sink.ready()) << sink.process().err();
  RTC::Port_var out0 = hubOut(0);
  RTC::Port_var sinkIn = sink.inPort();
  RTC::ConnectorProfile profile;
  ASSERT_EQ(connectPorts({out0.in(), sinkIn.in()}, GetParam().connector, profile), RTC::RTC_OK)
      << reasonOf(profile);
  sinkIn = RTC::Port::_nil();

  nlohmann::json report;
  std::int64_t first = 0;  // the sink's lowest number
  ASSERT_NO_FATAL_FAILURE(primeSink(sink, first, report));
  ASSERT_NO_FATAL_FAILURE(streamCount(20, 5s));
  // Periodic sends only the newest sample of each period, so the sink may miss some; the last one
  // arrives all the same.
  ASSERT_NO_FATAL_FAILURE(expectLastArrived(sink, first, report));

  const bool kill = GetParam().fault == ProcessFault::Kill;
  ASSERT_TRUE(sink.process().signal(kill ? SIGKILL : SIGSTOP));
  if (kill) {
    ASSERT_TRUE(sink.process().wait(10s));
  }
  ASSERT_NO_FATAL_FAILURE(duringFault(kHealthyBound, kCallTimeout));
  // Kept and retried: the hub still holds the connector to the dead or frozen peer.
  EXPECT_EQ(connectorCount(0), 1u);

  if (kill) {
    // A restarted process has new object references: the old connector reaches nothing, so it is
    // removed and the connector made again, as docs/reliability-and-security.md says.
    sink.restart();
    ASSERT_TRUE(sink.ready()) << sink.process().err();
    std::string output;
    ASSERT_TRUE(runMwctl({"disconnect", hub->address() + ".OdometryOut0", "--all"}, output)) << output;
    std::vector<std::string> connect = {"connect", hub->address() + ".OdometryOut0", sink.inPortAddress()};
    connect.insert(connect.end(), GetParam().mwctlOptions.begin(), GetParam().mwctlOptions.end());
    ASSERT_TRUE(runMwctl(connect, output)) << output;
    EXPECT_EQ(connectorCount(0), 1u);
    ASSERT_NO_FATAL_FAILURE(primeSink(sink, first, report));
  } else {
    ASSERT_TRUE(sink.process().signal(SIGCONT));
  }
  ASSERT_NO_FATAL_FAILURE(streamCount(20, 5s));
  ASSERT_NO_FATAL_FAILURE(expectLastArrived(sink, first, report));
  EXPECT_EQ(counter(report, "duplicates"), 0) << report.dump();
  if (kill) {
    // A frozen sink may still get, once resumed, calls that the hub gave up on: they wait in its
    // sockets, one connection each, and its ORB serves those connections in any order.
    EXPECT_EQ(counter(report, "reordered"), 0) << report.dump();
  }
  expectHealthyComplete();
  EXPECT_EQ(hub->component()->deactivate(), RTC::RTC_OK);
  sink.process().signal(SIGTERM);
  EXPECT_TRUE(sink.process().wait(10s));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SinkProcessFaults,
    ::testing::Values(
        SinkProcessFault{"KilledNew", ProcessFault::Kill, {"Push", "New"}, {"--subscription", "new"}},
        SinkProcessFault{
            "KilledPeriodic", ProcessFault::Kill, {"Push", "Periodic", "500"}, {"--push-rate", "500"}},
        SinkProcessFault{"FrozenNew", ProcessFault::Freeze, {"Push", "New"}, {"--subscription", "new"}},
        SinkProcessFault{
            "FrozenPeriodic", ProcessFault::Freeze, {"Push", "Periodic", "500"}, {"--push-rate", "500"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the source restarted -------------------------------------------------------------------------

// Samples recorded after position `from`: increasing, each once.
::testing::AssertionResult increasingFrom(const std::vector<std::int64_t>& received, std::size_t from) {
  for (std::size_t i = from + 1; i < received.size(); ++i) {
    if (received[i] <= received[i - 1]) {
      return ::testing::AssertionFailure() << "sample " << received[i] << " after " << received[i - 1];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(FaultTest, SourceRestartedAndConnectedAgainFeedsEveryBranch) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ToolProcess odomSource(ODOM_SOURCE_PATH, "OdomSource0", {"--rate", "100", "--activate"});
  ASSERT_TRUE(odomSource.ready()) << odomSource.process().err();
  const std::string sourceOut = odomSource.portAddress("OdometryOut");
  std::string output;
  ASSERT_TRUE(runMwctl({"connect", sourceOut, hub->address() + ".OdometryIn"}, output)) << output;
  for (auto& sink : healthy) ASSERT_TRUE(sink.waitForCount(20, 10s));

  odomSource.release();
  ASSERT_TRUE(odomSource.process().signal(SIGKILL));
  ASSERT_TRUE(odomSource.process().wait(10s));
  probe.mark();
  std::this_thread::sleep_for(kFaultLasts);
  EXPECT_LT(probe.longestPause(), kCallTimeout);
  EXPECT_EQ(hub->component()->get_state(), RTC::ACTIVE_STATE);

  std::array<std::size_t, 3> before{};
  for (std::size_t i = 0; i < healthy.size(); ++i) before[i] = healthy[i].received().size();
  odomSource.restart();
  ASSERT_TRUE(odomSource.ready()) << odomSource.process().err();
  // The dead source's connector is only a profile on the hub's in-port; removing it keeps the
  // port's connector list true.
  ASSERT_TRUE(runMwctl({"disconnect", hub->address() + ".OdometryIn", "--all"}, output)) << output;
  ASSERT_TRUE(runMwctl({"connect", sourceOut, hub->address() + ".OdometryIn"}, output)) << output;
  for (std::size_t i = 0; i < healthy.size(); ++i) {
    EXPECT_TRUE(healthy[i].waitForCount(before[i] + 20, 10s)) << "branch " << i + 1 << " gets nothing new";
    EXPECT_TRUE(increasingFrom(healthy[i].received(), before[i])) << "branch " << i + 1;
  }
  odomSource.release();
  odomSource.process().signal(SIGTERM);
  EXPECT_TRUE(odomSource.process().wait(10s));
}

// Each mwctl pub connects to the hub, which calls its port back; then the client exits. The hub
// must let go of the connections it opened to a process that is gone, not keep each in CLOSE-WAIT
// (a descriptor apiece) for minutes.
TEST_F(FaultTest, ClientsThatExitedLeaveNoHalfClosedConnectionInTheHub) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  std::string output;
  for (int i = 0; i < scaled(10, 4); ++i) {
    ASSERT_TRUE(runMwctl(
        {"pub", hub->address() + ".OdometryIn", "1", "2", "3", "--rate", "100", "--count", "2"}, output))
        << output;
  }
  int halfClosed = 0;
  EXPECT_TRUE(eventually("the hub closes the connections of clients that exited", 30s,
                         [&] {
                           halfClosed = halfClosedConnections(hub->pid());
                           return halfClosed == 0;
                         }))
      << halfClosed << " still half closed";
  ASSERT_NO_FATAL_FAILURE(streamCount(5, 10s));
}

// ---- the naming service ---------------------------------------------------------------------------

TEST_F(FaultTest, NamingServiceAbsentAtStartUpLeavesTheHubServing) {
  const int nowhere = freeLoopbackPort();
  ASSERT_NO_FATAL_FAILURE(
      startHub({"naming.service=corbaloc::127.0.0.1:" + std::to_string(nowhere) + "/NameService"}));
  const std::string err = hub->process().err();
  EXPECT_NE(err.find("cannot bind"), std::string::npos) << err;
  EXPECT_NE(err.find("Vantrel0"), std::string::npos) << err;
  ASSERT_NO_FATAL_FAILURE(streamCount(20, 5s));
  expectHealthyComplete();
}

// A stringified name component for a corbaname URL: the separators escaped for the name syntax,
// then everything but letters and digits escaped for the URL.
std::string urlNameComponent(const std::string& id, const std::string& kind) {
  std::string name;
  for (char c : id) {
    if (c == '.' || c == '/' || c == '\\') name += '\\';
    name += c;
  }
  name += "." + kind;
  std::string url;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      url += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  return url;
}

TEST_F(FaultTest, NamingServiceKilledLeavesTheHubServingAndShutdownBounded) {
  const std::filesystem::path logDir =
      std::filesystem::temp_directory_path() / ("vantrel-names-" + std::to_string(::getpid()));
  std::filesystem::create_directories(logDir);
  struct RemoveAtEnd {
    std::filesystem::path dir;
    ~RemoveAtEnd() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } removeAtEnd{logDir};
  const int namingPort = freeLoopbackPort();
  const std::string endpoint = "giop:tcp:127.0.0.1:" + std::to_string(namingPort);
  auto names = std::make_unique<Process>(
      OMNINAMES_PATH, std::vector<std::string>{"-start", std::to_string(namingPort), "-logdir",
                                               logDir.string(), "-ORBendPoint", endpoint});
  ASSERT_TRUE(names->waitForOutput("Checkpointing completed", 20s, true)) << names->err();

  ASSERT_NO_FATAL_FAILURE(
      startHub({"naming.service=corbaloc::127.0.0.1:" + std::to_string(namingPort) + "/NameService"}));
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  const std::string url = "corbaname::127.0.0.1:" + std::to_string(namingPort) + "#" +
                          urlNameComponent(host, "host_cxt") + "/" + urlNameComponent("Vantrel0", "rtc");
  {
    CORBA::Object_var bound = OrbEnvironment::orb()->string_to_object(url.c_str());
    RTC::RTObject_var named = RTC::RTObject::_narrow(bound.in());
    ASSERT_FALSE(CORBA::is_nil(named));
    EXPECT_EQ(named->get_state(), RTC::ACTIVE_STATE);
  }

  ASSERT_TRUE(names->signal(SIGKILL));
  ASSERT_TRUE(names->wait(10s));
  ASSERT_NO_FATAL_FAILURE(duringFault(kHealthyBound, kCallTimeout));
  expectHealthyComplete();
  // TearDown's stop() unbinds from the dead service on the way out and must still end with 0.
  hub->stop();
  hub.reset();
}

}  // namespace
}  // namespace vantrel_test
