#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "middleware/base/NVUtil.h"
#include "middleware/port/ShmInPortProvider.h"
#include "support/OrbEnvironment.h"
#include "support/Process.h"
#include "support/RemoteComponent.h"
#include "system/LocalComponent.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

struct ConnectorKind {
  const char* name;
  const char* dataflow;
  const char* subscription;  // nullptr: absent
  const char* rate;          // nullptr: absent
};

// A connector between `out` and `in` (in that order of the port list). Returns the code and fills
// `profile` with what came back.
RTC::ReturnCode_t connect(RTC::Port_ptr out, RTC::Port_ptr in, const ConnectorKind& kind,
                          RTC::ConnectorProfile& profile, const char* interfaceType = "CORBA_Any") {
  profile.name = kind.name;
  profile.connector_id = "";
  profile.ports.length(2);
  profile.ports[0] = RTC::Port::_duplicate(out);
  profile.ports[1] = RTC::Port::_duplicate(in);
  profile.properties.length(0);
  if (interfaceType != nullptr)
    NVUtil::appendString(profile.properties, "dataport.interface_type", interfaceType);
  if (kind.dataflow != nullptr)
    NVUtil::appendString(profile.properties, "dataport.dataflow_type", kind.dataflow);
  if (kind.subscription != nullptr) {
    NVUtil::appendString(profile.properties, "dataport.subscription_type", kind.subscription);
  }
  if (kind.rate != nullptr) NVUtil::appendString(profile.properties, "dataport.push_rate", kind.rate);
  return out->connect(profile);
}

RTC::TimedOdometry sample(double x) {
  RTC::TimedOdometry s{};
  s.tm.sec = 1;
  s.tm.nsec = 2;
  s.x = x;
  s.y = 2 * x;
  s.theta = 0.5;
  return s;
}

class HubProcess : public ::testing::Test {
 protected:
  // What the hub's command line adds, for a fixture that chooses the road.
  virtual std::vector<std::string> hubOptions() const { return {}; }
  void SetUp() override {
    std::vector<std::string> args{"--set", "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(port), "--set",
                                  "ec.kind=event"};
    for (const std::string& option : hubOptions()) args.insert(args.end(), {"--set", option});
    hubProcess = std::make_unique<Process>(VANTREL_PATH, args);
    hub = waitForComponent(port, "Vantrel0", *hubProcess);
    ASSERT_FALSE(CORBA::is_nil(hub)) << hubProcess->err();
  }
  void TearDown() override {
    if (!CORBA::is_nil(hub)) {
      hub->exit();
      EXPECT_TRUE(hubProcess->wait(10s));
      EXPECT_EQ(hubProcess->exitCode(), 0) << hubProcess->err();
    }
    hub = RTC::RTObject::_nil();
  }
  RTC::Port_ptr hubPort(const char* name) { return findPort(hub.in(), name); }

  int port = freeLoopbackPort();
  std::unique_ptr<Process> hubProcess;
  RTC::RTObject_var hub;
};

void PrintTo(const ConnectorKind& c, std::ostream* os) { *os << c.name; }

// How the samples travel between the hub and the sinks: GIOP over TCP (the hub takes no automatic
// shared memory), the shared-memory ring asked for, or the ring a CORBA_Any connector is given by
// default between processes of one host.
struct Road {
  const char* name;
  const char* interfaceType;
  const char* hubSharedMemory;  // the hub's port.shared_memory
  bool ring;                    // the samples go through a ring
};

const Road kTcp{"Tcp", "CORBA_Any", "off", false};
const Road kSharedMemory{"SharedMemory", "shared_memory", "off", true};
const Road kAutomatic{"AutomaticSharedMemory", "CORBA_Any", "auto", true};

// The push connectors of `component`'s in-ports that go through a ring: only those are listed on
// the in-port's side.
std::size_t ringConnectors(LocalComponent& component) {
  const RTC::ComponentStats stats = component.getStatistics();
  std::size_t n = 0;
  for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
    if (std::string(stats.ports[i].port_type.in()) != "DataInPort") continue;
    for (CORBA::ULong c = 0; c < stats.ports[i].connectors.length(); ++c) {
      if (std::string(stats.ports[i].connectors[c].dataflow_type.in()) == "Push") ++n;
    }
  }
  return n;
}

// The road's choice for this process's ports too (the sinks' offers), then the hub's.
class SampleRoad : public HubProcess, public ::testing::WithParamInterface<std::tuple<Road, ConnectorKind>> {
 protected:
  void SetUp() override {
    RTC::ShmInPortProvider::setAutomatic(std::string(std::get<0>(GetParam()).hubSharedMemory) == "auto");
    HubProcess::SetUp();
  }
  void TearDown() override {
    HubProcess::TearDown();
    RTC::ShmInPortProvider::setAutomatic(false);
  }
  std::vector<std::string> hubOptions() const override {
    return {std::string("port.shared_memory=") + std::get<0>(GetParam()).hubSharedMemory};
  }
};

// source (this process) -> hub (its own process) -> four sinks (this process), each sink connected
// the way the parameter says, over the parameter's road.
TEST_P(SampleRoad, SamplePushedIntoTheHubReachesEveryBranch) {
  ASSERT_EQ(hub->activate(), RTC::RTC_OK);
  LocalComponent source("Source", 0, 1);
  LocalComponent sinks("Sinks", 4, 0);

  RTC::ConnectorProfile profile;
  RTC::Port_var hubIn = hubPort("OdometryIn");
  ASSERT_EQ(connect(source.port("Out0"), hubIn.in(), {"src", "Push", "Flush", nullptr}, profile), RTC::RTC_OK)
      << NVUtil::describe(profile.properties);
  for (int i = 0; i < 4; ++i) {
    RTC::Port_var out = hubPort(("OdometryOut" + std::to_string(i)).c_str());
    RTC::Port_var in = sinks.port("In" + std::to_string(i));
    const auto& [road, kind] = GetParam();
    ASSERT_EQ(connect(out.in(), in.in(), kind, profile, road.interfaceType), RTC::RTC_OK)
        << NVUtil::describe(profile.properties);
  }

  for (int n = 1; n <= 3; ++n) {
    source.outPorts[0]->write(sample(n));
    for (int i = 0; i < 4; ++i) {
      RTC::TimedOdometry got{};
      ASSERT_TRUE(sinks.receive(i, got, 5s)) << "branch " << i << " sample " << n;
      // A pull connector may fetch the newest sample before the newer one arrived; wait for it.
      while (got.x < n && sinks.receive(i, got, 5s)) {
      }
      EXPECT_EQ(got.x, n);
      EXPECT_EQ(got.y, 2.0 * n);
      EXPECT_EQ(got.tm.nsec, 2u);
    }
  }
  const Road& road = std::get<0>(GetParam());
  const bool push = std::string(std::get<1>(GetParam()).dataflow) == "Push";
  EXPECT_EQ(ringConnectors(sinks), road.ring && push ? 4u : 0u);
  if (push) {
    // Every road counts alike: each branch's connector sent the three samples (its two-way answers
    // came back), and each sink's in-port received them.
    const auto sentOnEveryBranch = [&] {
      RTC::ComponentStats_var stats = hub->get_statistics();
      std::size_t branches = 0;
      for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
        const RTC::PortStats& port = stats->ports[i];
        if (std::string(port.port_type.in()) != "DataOutPort" || port.connectors.length() != 1) continue;
        const RTC::ConnectorStats& c = port.connectors[0];
        const auto failed = c.failed.timeout + c.failed.transient + c.failed.comm_failure + c.failed.other;
        if (c.sent == 3 && failed == 0) ++branches;
      }
      return branches == 4;
    };
    EXPECT_TRUE(waitFor(sentOnEveryBranch, 5s, 5ms));
    const RTC::ComponentStats stats = sinks.getStatistics();
    for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
      EXPECT_EQ(stats.ports[i].received, 3u) << stats.ports[i].name.in();
      EXPECT_EQ(stats.ports[i].refused, 0u) << stats.ports[i].name.in();
    }
  }
  EXPECT_EQ(hub->deactivate(), RTC::RTC_OK);
}

const auto kPushKinds = ::testing::Values(ConnectorKind{"PushNew", "Push", "New", nullptr},
                                          ConnectorKind{"PushDefault", "Push", nullptr, nullptr},
                                          ConnectorKind{"PushFlush", "Push", "Flush", nullptr},
                                          ConnectorKind{"PushPeriodic", "Push", "Periodic", "500"});
const auto kRoadName = [](const auto& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
};

INSTANTIATE_TEST_SUITE_P(Transport, SampleRoad,
                         ::testing::Combine(::testing::Values(kTcp, kSharedMemory, kAutomatic), kPushKinds),
                         kRoadName);
// Pull has no shared-memory road: the connector asks the out-port's provider for each sample.
INSTANTIATE_TEST_SUITE_P(TransportPull, SampleRoad,
                         ::testing::Combine(::testing::Values(kTcp, kAutomatic),
                                            ::testing::Values(ConnectorKind{"Pull", "Pull", nullptr,
                                                                            nullptr})),
                         kRoadName);

struct RefusalCase {
  const char* name;
  ConnectorKind kind;
  const char* interfaceType;
  const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public HubProcess, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, IsReportedWithAReasonAndLeavesNothingConnected) {
  ASSERT_EQ(hub->activate(), RTC::RTC_OK);
  LocalComponent sinks("Sinks", 1, 0);
  RTC::Port_var out = hubPort("OdometryOut0");
  RTC::Port_var in = sinks.port("In0");
  RTC::ConnectorProfile profile;
  EXPECT_NE(connect(out.in(), in.in(), GetParam().kind, profile, GetParam().interfaceType), RTC::RTC_OK);
  const std::string reason = NVUtil::toString(profile.properties, "connect.reason");
  EXPECT_NE(reason.find(GetParam().reason), std::string::npos) << reason;
  RTC::ConnectorProfileList_var onHub = out->get_connector_profiles();
  RTC::ConnectorProfileList_var onSink = in->get_connector_profiles();
  EXPECT_EQ(onHub->length(), 0u);
  EXPECT_EQ(onSink->length(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Transport, Refusal,
    ::testing::Values(
        RefusalCase{
            "UnknownInterface", {"x", "Push", "New", nullptr}, "CORBA_Shm", "unsupported interface type"},
        RefusalCase{"MissingInterface", {"x", "Push", "New", nullptr}, nullptr, "interface_type is missing"},
        RefusalCase{"UnknownDataflow",
                    {"x", "Sideways", nullptr, nullptr},
                    "CORBA_Any",
                    "unsupported data-flow type"},
        RefusalCase{
            "MissingDataflow", {"x", nullptr, nullptr, nullptr}, "CORBA_Any", "dataflow_type is missing"},
        RefusalCase{
            "UnknownSubscription", {"x", "Push", "Fast", nullptr}, "CORBA_Any", "unknown subscription type"},
        RefusalCase{"PeriodicWithoutRate", {"x", "Push", "Periodic", nullptr}, "CORBA_Any", "push_rate"},
        RefusalCase{"PeriodicBadRate", {"x", "Push", "Periodic", "-3"}, "CORBA_Any", "-3"},
        RefusalCase{
            "SharedMemoryPull", {"x", "Pull", nullptr, nullptr}, "shared_memory", "push connectors only"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubProcess, AfterDisconnectThePeerReceivesNothingMore) {
  ASSERT_EQ(hub->activate(), RTC::RTC_OK);
  LocalComponent source("Source", 0, 1);
  LocalComponent sinks("Sinks", 1, 0);
  RTC::ConnectorProfile toHub, toSink;
  RTC::Port_var hubIn = hubPort("OdometryIn");
  RTC::Port_var hubOut = hubPort("OdometryOut0");
  ASSERT_EQ(connect(source.port("Out0"), hubIn.in(), {"a", "Push", "Flush", nullptr}, toHub), RTC::RTC_OK);
  ASSERT_EQ(connect(hubOut.in(), sinks.port("In0"), {"b", "Push", "New", nullptr}, toSink), RTC::RTC_OK);
  source.outPorts[0]->write(sample(1));
  RTC::TimedOdometry got{};
  ASSERT_TRUE(sinks.receive(0, got, 5s));

  ASSERT_EQ(hubOut->disconnect(toSink.connector_id.in()), RTC::RTC_OK);
  RTC::ConnectorProfileList_var left = sinks.port("In0")->get_connector_profiles();
  EXPECT_EQ(left->length(), 0u);
  source.outPorts[0]->write(sample(2));
  // The hub forwarded sample 2 (a pull through a fresh connector proves it) but the sink got none.
  RTC::ConnectorProfile probe;
  LocalComponent puller("Puller", 1, 0);
  ASSERT_EQ(connect(hubOut.in(), puller.port("In0"), {"c", "Pull", nullptr, nullptr}, probe), RTC::RTC_OK);
  ASSERT_TRUE(puller.receive(0, got, 5s));
  while (got.x < 2 && puller.receive(0, got, 5s)) {
  }
  EXPECT_EQ(got.x, 2.0);
  EXPECT_FALSE(sinks.inPorts[0]->isNew());
}

// The hub writes into a sink's shared-memory ring and is killed mid-stream: the sink's reader,
// waiting on a ring nobody writes any more, wakes and its connector's health says the writer is gone.
TEST_F(HubProcess, ASinkReadingShmFromAKilledHubSaysSo) {
  ASSERT_EQ(hub->activate(), RTC::RTC_OK);
  LocalComponent source("Source", 0, 1);
  LocalComponent sinks("Sinks", 1, 0);
  RTC::ConnectorProfile toHub, toSink;
  RTC::Port_var hubIn = hubPort("OdometryIn");
  RTC::Port_var hubOut = hubPort("OdometryOut0");
  ASSERT_EQ(connect(source.port("Out0"), hubIn.in(), {"a", "Push", "Flush", nullptr}, toHub), RTC::RTC_OK);
  ASSERT_EQ(connect(hubOut.in(), sinks.port("In0"), {"b", "Push", "New", nullptr}, toSink, "shared_memory"),
            RTC::RTC_OK)
      << NVUtil::describe(toSink.properties);
  RTC::TimedOdometry got{};
  for (int n = 1; n <= 3; ++n) {
    source.outPorts[0]->write(sample(n));
    ASSERT_TRUE(sinks.receive(0, got, 5s)) << n;
  }
  const auto sinkConnector = [&] {
    const RTC::ComponentStats stats = sinks.getStatistics();
    for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
      if (stats.ports[i].connectors.length() == 1) return RTC::ConnectorStats(stats.ports[i].connectors[0]);
    }
    return RTC::ConnectorStats{};
  };
  EXPECT_EQ(sinkConnector().health.state, RTC::CONNECTOR_FLOWING);
  EXPECT_GE(sinkConnector().sent, 3u);

  ASSERT_TRUE(hubProcess->signal(SIGKILL));
  ASSERT_TRUE(hubProcess->wait(10s));
  hub = RTC::RTObject::_nil();  // nothing left to tear down
  ASSERT_TRUE(waitFor([&] { return sinkConnector().health.state == RTC::CONNECTOR_FAILING; }, 5s, 10ms));
  const RTC::ConnectorStats after = sinkConnector();
  EXPECT_EQ(after.failed.comm_failure, 1u);
  EXPECT_NE(std::string(after.health.reason.in()).find("writing process is gone"), std::string::npos)
      << after.health.reason.in();
}

TEST_F(HubProcess, OutPortsAppearAtActivationAndGoAtDeactivation) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    RTC::PortList_var ports = hub->get_ports();
    EXPECT_EQ(ports->length(), 1u);
    ASSERT_EQ(hub->activate(), RTC::RTC_OK);
    ports = hub->get_ports();
    ASSERT_EQ(ports->length(), 5u);
    for (CORBA::ULong i = 0; i < 5; ++i) {
      RTC::PortProfile_var profile = ports[i]->get_port_profile();
      const char* type = nullptr;
      ASSERT_GT(profile->properties.length(), 0u);
      EXPECT_STREQ(profile->properties[0].name.in(), "port.port_type");
      ASSERT_TRUE(profile->properties[0].value >>= type);
      EXPECT_STREQ(type, i == 0 ? "DataInPort" : "DataOutPort");
      const std::string expected =
          i == 0 ? "Vantrel0.OdometryIn" : "Vantrel0.OdometryOut" + std::to_string(i - 1);
      EXPECT_EQ(std::string(profile->name.in()), expected);
    }
    ASSERT_EQ(hub->deactivate(), RTC::RTC_OK);
  }
}

class FrozenSink : public HubProcess, public ::testing::WithParamInterface<Road> {
 protected:
  std::vector<std::string> hubOptions() const override {
    return {std::string("port.shared_memory=") + GetParam().hubSharedMemory};
  }
};

// A sink that stops answering (SIGSTOP: its calls hang until the call timeout, its shared-memory
// reader takes nothing) costs only its own branch, over either road: the other branches receive
// every sample while it is frozen.
TEST_P(FrozenSink, DoesNotDelayTheOtherBranches) {
  const int frozenPort = freeLoopbackPort();
  Process frozen(VANTREL_PATH, {"--set", "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(frozenPort),
                                "--set", std::string("port.shared_memory=") + GetParam().hubSharedMemory});
  RTC::RTObject_var frozenHub = waitForComponent(frozenPort, "Vantrel0", frozen);
  ASSERT_FALSE(CORBA::is_nil(frozenHub)) << frozen.err();
  RTC::Port_var frozenIn = findPort(frozenHub.in(), "OdometryIn");

  ASSERT_EQ(hub->activate(), RTC::RTC_OK);
  LocalComponent source("Source", 0, 1);
  LocalComponent sinks("Sinks", 3, 0);
  RTC::ConnectorProfile profile;
  RTC::Port_var hubIn = hubPort("OdometryIn");
  ASSERT_EQ(connect(source.port("Out0"), hubIn.in(), {"src", "Push", "Flush", nullptr}, profile),
            RTC::RTC_OK);
  RTC::Port_var out0 = hubPort("OdometryOut0");
  ASSERT_EQ(connect(out0.in(), frozenIn.in(), {"frozen", "Push", "New", nullptr}, profile,
                    GetParam().interfaceType),
            RTC::RTC_OK)
      << NVUtil::describe(profile.properties);
  for (int i = 1; i < 4; ++i) {
    RTC::Port_var out = hubPort(("OdometryOut" + std::to_string(i)).c_str());
    ASSERT_EQ(
        connect(out.in(), sinks.port("In" + std::to_string(i - 1)), {"ok", "Push", "New", nullptr}, profile),
        RTC::RTC_OK);
  }
  ASSERT_TRUE(frozen.signal(SIGSTOP));

  // 50 samples, each awaited on every healthy branch. Were the frozen branch in their way, each
  // sample would wait out a call timeout (seconds); the whole run is bounded well below that.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (int n = 1; n <= 50; ++n) {
    source.outPorts[0]->write(sample(n));
    for (int i = 0; i < 3; ++i) {
      RTC::TimedOdometry got{};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ASSERT_TRUE(sinks.receive(i, got, std::max(left, 1ms))) << "branch " << i + 1 << " sample " << n;
      EXPECT_EQ(got.x, n);
    }
  }
  frozen.signal(SIGCONT);
  EXPECT_EQ(hub->deactivate(), RTC::RTC_OK);
  frozenHub->exit();
  EXPECT_TRUE(frozen.wait(10s));
}

INSTANTIATE_TEST_SUITE_P(Transport, FrozenSink, ::testing::Values(kTcp, kSharedMemory, kAutomatic),
                         [](const auto& info) { return std::string(info.param.name); });

// Peers keep calling put and get while the hub is activated and deactivated: every call either
// works or fails cleanly, and the hub survives (sanitizers watch the rest).
TEST_F(HubProcess, ActivationCyclesWhilePeersKeepCallingPutAndGet) {
  LocalComponent source("Source", 0, 1);
  RTC::ConnectorProfile toHub;
  RTC::Port_var hubIn = hubPort("OdometryIn");
  ASSERT_EQ(connect(source.port("Out0"), hubIn.in(), {"a", "Push", "Flush", nullptr}, toHub), RTC::RTC_OK);
  CORBA::Object_var inRef;
  const CORBA::Long index = NVUtil::find_index(toHub.properties, "dataport.corba_any.inport_ref");
  ASSERT_GE(index, 0);
  ASSERT_TRUE(toHub.properties[index].value >>= CORBA::Any::to_object(inRef.out()));
  RTC::InPortAny_var inPort = RTC::InPortAny::_narrow(inRef.in());

  std::atomic<bool> stop{false};
  std::atomic<int> puts{0};
  std::vector<std::thread> peers;
  for (int t = 0; t < 3; ++t) {
    peers.emplace_back([&] {
      CORBA::Any any;
      any <<= sample(1);
      while (!stop) {
        try {
          inPort->put(any);
          ++puts;
        } catch (const CORBA::Exception&) {
        }
      }
    });
  }
  for (int cycle = 0; cycle < 20; ++cycle) {
    ASSERT_EQ(hub->activate(), RTC::RTC_OK) << cycle;
    LocalComponent puller("Puller", 1, 0);
    RTC::ConnectorProfile probe;
    RTC::Port_var out = hubPort("OdometryOut0");
    ASSERT_EQ(connect(out.in(), puller.port("In0"), {"p", "Pull", nullptr, nullptr}, probe), RTC::RTC_OK);
    RTC::TimedOdometry got{};
    EXPECT_TRUE(puller.receive(0, got, 5s)) << cycle;
    ASSERT_EQ(hub->deactivate(), RTC::RTC_OK) << cycle;
  }
  stop = true;
  for (auto& p : peers) p.join();
  EXPECT_GT(puts.load(), 0);
  EXPECT_EQ(hub->get_state(), RTC::INACTIVE_STATE);
}

}  // namespace
}  // namespace vantrel_test
