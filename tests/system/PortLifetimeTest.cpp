// Ports across their lifetime, against real processes on loopback: the bounds on ports and
// connectors, a shutdown that does not wait for a huge activation, references that stay the same
// when a port is built again or its process restarts, and connectors that come back with the port.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "middleware/base/NVUtil.h"
#include "middleware/component/RTObject.h"
#include "support/OrbEnvironment.h"
#include "support/Process.h"
#include "support/RemoteComponent.h"
#include "support/WaitFor.h"
#include "system/ReliabilitySupport.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

const std::chrono::milliseconds kEventWait = kSanitized ? 60s : 15s;

std::string endpointSet(int port) { return "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(port); }

std::vector<std::string> withSets(std::vector<std::string> args, const std::vector<std::string>& sets) {
  for (const auto& set : sets) {
    args.push_back("--set");
    args.push_back(set);
  }
  return args;
}

std::string iorOf(CORBA::Object_ptr object) {
  if (CORBA::is_nil(object)) return "";
  CORBA::String_var text = OrbEnvironment::orb()->object_to_string(object);
  return text.in();
}

std::string stateOf(RTC::RTObject_ptr component) { return RTC::toString(component->get_state()); }

// The state once an activation asked of an INACTIVE component has ended. activate() gives up
// waiting after the command timeout (ec.command_timeout_ms) while the context goes on with the
// transition, which for a thousand ports outlasts it on a slow (sanitized, busy) machine.
std::string stateAfterActivation(RTC::RTObject_ptr component, std::chrono::milliseconds timeout) {
  waitFor([&] { return component->get_state() != RTC::INACTIVE_STATE; }, timeout, 10ms);
  return stateOf(component);
}

// Samples stored into the component's in-port so far, by its own counters.
unsigned long long receivedBy(RTC::RTObject_ptr component) {
  RTC::ComponentStats_var stats = component->get_statistics();
  for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
    const std::string name = stats->ports[i].name.in();
    if (name.size() >= 11 && name.compare(name.size() - 11, 11, ".OdometryIn") == 0) {
      return stats->ports[i].received;
    }
  }
  return 0;
}

// Waits until the in-port of `component` has stored more than `above` samples.
bool receivesBeyond(RTC::RTObject_ptr component, unsigned long long above,
                    std::chrono::milliseconds timeout) {
  return waitFor(
      [&] {
        try {
          return receivedBy(component) > above;
        } catch (const CORBA::Exception&) {
          return false;  // the process is still coming up: ask again
        }
      },
      timeout, 10ms);
}

std::set<std::string> connectorIds(RTC::Port_ptr port) {
  std::set<std::string> ids;
  RTC::ConnectorProfileList_var list = port->get_connector_profiles();
  for (CORBA::ULong i = 0; i < list->length(); ++i) ids.insert(list[i].connector_id.in());
  return ids;
}

// The out-port provider's reference that a pull connector on `out` alone is handed.
std::string pullProviderIor(RTC::Port_ptr out) {
  RTC::ConnectorProfile profile;
  profile.name = "probe";
  profile.connector_id = "";
  NVUtil::appendString(profile.properties, "dataport.interface_type", "CORBA_Any");
  NVUtil::appendString(profile.properties, "dataport.dataflow_type", "Pull");
  profile.ports.length(1);
  profile.ports[0] = RTC::Port::_duplicate(out);
  if (out->connect(profile) != RTC::RTC_OK) return "";
  std::string ior;
  const CORBA::Long at = NVUtil::find_index(profile.properties, "dataport.corba_any.outport_ref");
  CORBA::Object_var ref;
  if (at >= 0 && (profile.properties[at].value >>= CORBA::Any::to_object(ref))) ior = iorOf(ref.in());
  out->disconnect(profile.connector_id.in());
  return ior;
}

// ---- bounds --------------------------------------------------------------------------------------

struct PortBoundCase {
  const char* name;
  std::vector<std::string> sets;
  int branchNum;
  const char* state;          // after activate
  const char* logged;         // on the hub's standard error, "" for nothing expected
  bool beyondMemory = false;  // the hub's own allocation fails first
};

class PortBounds : public ::testing::TestWithParam<PortBoundCase> {};

// A BranchNum beyond the bound fails the activation into ERROR with one line naming the bound; the
// hub keeps answering, and after a reset a count within the bound activates as before.
TEST_P(PortBounds, BranchNumBeyondMaxPortsFailsTheActivation) {
  const PortBoundCase& c = GetParam();
  if (c.beyondMemory && kSanitized) {
    GTEST_SKIP() << "the sanitizers end a process whose operator new fails instead of throwing";
  }
  HubProcess hub(c.sets);
  ASSERT_TRUE(hub.ready()) << hub.process().err();
  hub.setBranchNum(c.branchNum);
  hub.component()->activate();
  EXPECT_EQ(stateAfterActivation(hub.component(), kEventWait), c.state);
  if (*c.logged != '\0') {
    EXPECT_TRUE(hub.process().waitForOutput(c.logged, kEventWait, true)) << hub.process().err();
    EXPECT_NE(hub.process().err().find("is in ERROR"), std::string::npos) << hub.process().err();
    RTC::PortList_var ports = hub.component()->get_ports();
    EXPECT_EQ(ports->length(), 1u) << "the failed activation left ports behind";
    ASSERT_EQ(hub.component()->reset(), RTC::RTC_OK);
    hub.setBranchNum(2);
    ASSERT_EQ(hub.component()->activate(), RTC::RTC_OK);
    ports = hub.component()->get_ports();
    EXPECT_EQ(ports->length(), 3u);
  }
  hub.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortBounds,
    ::testing::Values(
        PortBoundCase{"HugeCountDefaultBound",
                      {},
                      1000000,
                      "ERROR",
                      "has 1024 ports, the most component.max_ports allows: port \"OdometryOut1023\" is "
                      "refused; BranchNum 1000000 is beyond the 1023 ports that component.max_ports (1024) "
                      "leaves for it"},
        // Too large for memory: the hub's own allocation fails before any port is made.
        PortBoundCase{"LargestCount",
                      {},
                      2147483647,
                      "ERROR",
                      "BranchNum 2147483647 is beyond the 1023 ports that component.max_ports (1024) leaves "
                      "for it",
                      true},
        PortBoundCase{"OneBeyondARaisedBound",
                      {"component.max_ports=9"},
                      9,
                      "ERROR",
                      "has 9 ports, the most component.max_ports allows: port \"OdometryOut8\" is refused; "
                      "BranchNum 9 is beyond the 8 ports that component.max_ports (9) leaves for it"},
        PortBoundCase{"ExactlyAtTheBound", {"component.max_ports=9"}, 8, "ACTIVE", ""},
        PortBoundCase{"PerInstanceBound",
                      {"Vantrel0.component.max_ports=3"},
                      3,
                      "ERROR",
                      "has 3 ports, the most component.max_ports allows"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadBoundCase {
  const char* name;
  const char* set;
  const char* line;
};

class BadBounds : public ::testing::TestWithParam<BadBoundCase> {};

TEST_P(BadBounds, AreRefusedAtStartWithOneLineNamingTheKey) {
  const BadBoundCase& c = GetParam();
  Process hub(VANTREL_PATH, withSets({}, {endpointSet(freeLoopbackPort()), c.set}));
  ASSERT_TRUE(hub.wait(kEventWait));
  EXPECT_NE(hub.exitCode(), 0);
  const std::string err = hub.err();
  EXPECT_NE(err.find(c.line), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Ports, BadBounds,
    ::testing::Values(
        BadBoundCase{"ZeroPorts", "component.max_ports=0", "component.max_ports \"0\""},
        BadBoundCase{"WordPorts", "component.max_ports=many", "component.max_ports \"many\""},
        BadBoundCase{"NegativeConnectors", "port.max_connectors=-1", "port.max_connectors \"-1\""},
        BadBoundCase{"ZeroTapsPerPort", "port.max_taps=0", "port.max_taps \"0\""},
        BadBoundCase{"WordTapsPerComponent", "component.max_taps=all", "component.max_taps \"all\""},
        BadBoundCase{"TapMemoryBelowOneTap", "manager.tap_memory_bytes=1024",
                     "manager.tap_memory_bytes \"1024\""},
        BadBoundCase{"TapMemoryWithUnit", "manager.tap_memory_bytes=32MB",
                     "manager.tap_memory_bytes \"32MB\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Connects beyond port.max_connectors are refused with OUT_OF_RESOURCES and a reason; a
// disconnect frees a place again.
TEST(PortConnectorBound, ConnectsBeyondTheBoundAreRefusedWithAReason) {
  constexpr int kBound = 3;
  HubProcess hub({"port.max_connectors=" + std::to_string(kBound)});
  ASSERT_TRUE(hub.ready()) << hub.process().err();
  RTC::Port_var in = hub.portNamed("OdometryIn");
  ASSERT_FALSE(CORBA::is_nil(in));

  std::vector<std::string> accepted;
  int refused = 0;
  for (int i = 0; i < kBound + 5; ++i) {
    RTC::ConnectorProfile profile;
    RTC::InPortAny_var provider = openInPort(in.in(), profile);
    if (!CORBA::is_nil(provider)) {
      accepted.push_back(profile.connector_id.in());
      continue;
    }
    ++refused;
    EXPECT_NE(reasonOf(profile).find("is at its bound of 3 connectors (port.max_connectors)"),
              std::string::npos)
        << reasonOf(profile);
  }
  EXPECT_EQ(accepted.size(), static_cast<std::size_t>(kBound));
  EXPECT_EQ(refused, 5);
  EXPECT_EQ(connectorIds(in.in()).size(), static_cast<std::size_t>(kBound));

  ASSERT_EQ(in->disconnect(accepted.front().c_str()), RTC::RTC_OK);
  RTC::ConnectorProfile again;
  RTC::InPortAny_var provider = openInPort(in.in(), again);
  EXPECT_FALSE(CORBA::is_nil(provider)) << reasonOf(again);
  hub.stop();
}

// ---- shutdown during a huge activation -------------------------------------------------------

enum class Ending { Sigterm, ExitCall };

class HugeActivationShutdown : public ::testing::TestWithParam<Ending> {};

// With the bound lifted, an activation of a million branches would run for minutes; a shutdown
// request in the middle must end the process anyway, cleanly.
TEST_P(HugeActivationShutdown, EndsTheProcessCleanly) {
  const int port = freeLoopbackPort();
  Process hub(VANTREL_PATH,
              withSets({}, {endpointSet(port), "component.max_ports=1000000",
                            "Vantrel0.conf.default.BranchNum=1000000", "manager.activate_on_start=true"}));
  RTC::RTObject_var component = waitForComponent(port, "Vantrel0", hub, 30s);
  ASSERT_FALSE(CORBA::is_nil(component)) << hub.err();
  ASSERT_TRUE(hub.waitForOutput("Num=1000000\n", kEventWait)) << hub.out() << hub.err();
  // Ports are being built now: wait until some exist, so the request lands in the middle.
  waitFor(
      [&] {
        RTC::PortList_var ports = component->get_ports();
        return ports->length() > 100;
      },
      kEventWait, 10ms);
  if (GetParam() == Ending::Sigterm) {
    ASSERT_TRUE(hub.signal(SIGTERM));
  } else {
    component->exit();
  }
  component = RTC::RTObject::_nil();
  ASSERT_TRUE(hub.wait(kSanitized ? 120s : 30s)) << "the hub did not end; " << hub.err();
  EXPECT_EQ(hub.exitCode(), 0) << hub.err();
  EXPECT_NE(hub.err().find("is shutting down"), std::string::npos) << hub.err();
}

INSTANTIATE_TEST_SUITE_P(Ports, HugeActivationShutdown, ::testing::Values(Ending::Sigterm, Ending::ExitCall),
                         [](const auto& info) {
                           return info.param == Ending::Sigterm ? "Sigterm" : "ExitCall";
                         });

// ---- stable references -----------------------------------------------------------------------

struct References {
  std::string component, in, out, inProvider, outProvider;
};

References referencesOf(RTC::RTObject_ptr component) {
  References r;
  r.component = iorOf(component);
  RTC::Port_var in = findPort(component, "OdometryIn");
  RTC::Port_var out = findPort(component, "OdometryOut0");
  r.in = iorOf(in.in());
  r.out = iorOf(out.in());
  RTC::ConnectorProfile profile;
  RTC::InPortAny_var provider = openInPort(in.in(), profile);
  r.inProvider = iorOf(provider.in());
  if (!CORBA::is_nil(provider)) in->disconnect(profile.connector_id.in());
  r.outProvider = CORBA::is_nil(out) ? "" : pullProviderIor(out.in());
  return r;
}

void expectSame(const References& a, const References& b) {
  EXPECT_FALSE(a.out.empty() || a.outProvider.empty() || a.inProvider.empty());
  EXPECT_EQ(a.component, b.component);
  EXPECT_EQ(a.in, b.in);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.inProvider, b.inProvider);
  EXPECT_EQ(a.outProvider, b.outProvider);
}

void sameReferencesAfterReactivationAndRestart();

// A CORBA exception in the body is named, not reported as an unknown C++ exception.
TEST(StableReferences, AreTheSameAfterReactivationAndAfterARestartOnTheSameEndpoint) {
  try {
    sameReferencesAfterReactivationAndRestart();
  } catch (const CORBA::Exception& e) {
    FAIL() << "CORBA::" << e._name();
  }
}

void sameReferencesAfterReactivationAndRestart() {
  const int port = freeLoopbackPort();
  const std::vector<std::string> args = withSets({}, {endpointSet(port), "manager.activate_on_start=true"});
  auto hub = std::make_unique<Process>(VANTREL_PATH, args);
  RTC::RTObject_var component = waitForComponent(port, "Vantrel0", *hub, 30s);
  ASSERT_FALSE(CORBA::is_nil(component)) << hub->err();
  ASSERT_TRUE(hub->waitForOutput("Num=4\n", kEventWait));
  const References first = referencesOf(component.in());

  ASSERT_EQ(component->deactivate(), RTC::RTC_OK);
  ASSERT_EQ(component->activate(), RTC::RTC_OK);
  expectSame(first, referencesOf(component.in()));

  ASSERT_TRUE(hub->signal(SIGKILL));
  ASSERT_TRUE(hub->wait(kEventWait));
  hub = std::make_unique<Process>(VANTREL_PATH, args);
  component = waitForComponent(port, "Vantrel0", *hub, 30s);
  ASSERT_FALSE(CORBA::is_nil(component)) << hub->err();
  ASSERT_TRUE(hub->waitForOutput("Num=4\n", kEventWait));
  // Connections this test process had cached to the killed hub fail once each (COMM_FAILURE,
  // COMPLETED_NO) before omniORB opens new ones; a few tries see them all off.
  References restarted;
  for (int attempt = 0;; ++attempt) {
    try {
      restarted = referencesOf(component.in());
      break;
    } catch (const CORBA::COMM_FAILURE&) {
      if (attempt == 8) throw;
    }
  }
  expectSame(first, restarted);
  component->exit();
  component = RTC::RTObject::_nil();
  EXPECT_TRUE(hub->wait(kEventWait));
}

// ---- wiring that comes back by itself ---------------------------------------------------------

// A source, a hub and four sinks (push New, Flush, Periodic, and Pull), each its own process.
class WiredSystem {
 public:
  static constexpr int kSinks = 4;

  explicit WiredSystem(int hubPort) : hubPort_(hubPort), sourcePort_(freeLoopbackPort()) {
    startHub();
    source_ = std::make_unique<Process>(
        ODOM_SOURCE_PATH, std::vector<std::string>{"--port", std::to_string(sourcePort_), "--rate", "100"});
    for (int i = 0; i < kSinks; ++i) {
      sinkPorts_.push_back(freeLoopbackPort());
      sinks_.push_back(std::make_unique<Process>(
          ODOM_SINK_PATH, std::vector<std::string>{"--port", std::to_string(sinkPorts_.back())}));
    }
  }

  void startHub() {
    hub_ = std::make_unique<Process>(VANTREL_PATH,
                                     withSets({}, {endpointSet(hubPort_), "manager.activate_on_start=true"}));
  }

  // Resolves every component and connects source -> hub -> sinks. Empty when all went well.
  std::string wire() {
    hubRef_ = waitForComponent(hubPort_, "Vantrel0", *hub_, 30s);
    sourceRef_ = waitForComponent(sourcePort_, "OdomSource0", *source_, 30s);
    if (CORBA::is_nil(hubRef_) || CORBA::is_nil(sourceRef_)) return "hub or source missing: " + hub_->err();
    for (int i = 0; i < kSinks; ++i) {
      sinkRefs_.push_back(waitForComponent(sinkPorts_[i], "OdomSink0", *sinks_[i], 30s));
      if (CORBA::is_nil(sinkRefs_.back())) return "sink missing: " + sinks_[i]->err();
    }
    if (!hub_->waitForOutput("Num=4\n", kEventWait)) return "the hub did not activate";
    RTC::Port_var sourceOut = findPort(sourceRef_.in(), "OdometryOut");
    RTC::Port_var hubIn = findPort(hubRef_.in(), "OdometryIn");
    RTC::ConnectorProfile profile;
    ConnectorRequest flush;
    flush.subscription = "Flush";
    if (connectPorts({sourceOut.in(), hubIn.in()}, flush, profile) != RTC::RTC_OK) return reasonOf(profile);
    const std::vector<ConnectorRequest> kinds = {{"Push", "New", nullptr},
                                                 {"Push", "Flush", nullptr},
                                                 {"Push", "Periodic", "500"},
                                                 {"Pull", nullptr, nullptr}};
    for (int i = 0; i < kSinks; ++i) {
      RTC::Port_var out = findPort(hubRef_.in(), "OdometryOut" + std::to_string(i));
      RTC::Port_var in = findPort(sinkRefs_[i].in(), "OdometryIn");
      RTC::ConnectorProfile branch;
      if (connectPorts({out.in(), in.in()}, kinds[i], branch) != RTC::RTC_OK) return reasonOf(branch);
    }
    if (sourceRef_->activate() != RTC::RTC_OK) return "the source did not activate";
    return "";
  }

  // Connector ids of every out-port of the hub, by port.
  std::map<std::string, std::set<std::string>> hubConnectors() const {
    std::map<std::string, std::set<std::string>> ids;
    for (int i = 0; i < kSinks; ++i) {
      const std::string name = "OdometryOut" + std::to_string(i);
      RTC::Port_var out = findPort(hubRef_.in(), name);
      if (!CORBA::is_nil(out)) ids[name] = connectorIds(out.in());
    }
    return ids;
  }

  // Empty when each of the sinks' in-ports stores more samples within the wait; else who did not.
  std::string sinksReceiveAgain(const std::vector<int>& which = {0, 1, 2, 3}) {
    std::vector<unsigned long long> before;
    for (int i : which) before.push_back(receivedBy(sinkRefs_[i].in()));
    std::string missing;
    for (std::size_t k = 0; k < which.size(); ++k) {
      if (!receivesBeyond(sinkRefs_[which[k]].in(), before[k] + 2, kEventWait)) {
        missing += " sink" + std::to_string(which[k]);
      }
    }
    return missing;
  }

  std::string mwctlShow() {
    Process show(MWCTL_PATH, {"show", "127.0.0.1:" + std::to_string(hubPort_) + "/Vantrel0"});
    if (!show.wait(30s)) return "";
    return show.out();
  }

  Process& hub() { return *hub_; }
  RTC::RTObject_ptr hubRef() { return hubRef_.in(); }
  void forgetHub() { hubRef_ = RTC::RTObject::_nil(); }
  void resolveHub() { hubRef_ = waitForComponent(hubPort_, "Vantrel0", *hub_, 30s); }

  ~WiredSystem() {
    for (auto* ref : {&sourceRef_}) {
      try {
        if (!CORBA::is_nil(*ref)) (*ref)->exit();
      } catch (const CORBA::Exception&) {
      }
    }
    for (auto& sink : sinkRefs_) {
      try {
        if (!CORBA::is_nil(sink)) sink->exit();
      } catch (const CORBA::Exception&) {
      }
    }
    try {
      if (!CORBA::is_nil(hubRef_)) hubRef_->exit();
    } catch (const CORBA::Exception&) {
    }
    source_->wait(10s);
    for (auto& sink : sinks_) sink->wait(10s);
    // A sanitizer that found something in the hub makes its status non-zero.
    EXPECT_TRUE(hub_->wait(kEventWait));
    EXPECT_EQ(hub_->exitCode(), 0) << hub_->err();
  }

 private:
  int hubPort_;
  int sourcePort_;
  std::vector<int> sinkPorts_;
  std::unique_ptr<Process> hub_;
  std::unique_ptr<Process> source_;
  std::vector<std::unique_ptr<Process>> sinks_;
  RTC::RTObject_var hubRef_;
  RTC::RTObject_var sourceRef_;
  std::vector<RTC::RTObject_var> sinkRefs_;
};

// Out-ports are withdrawn at each deactivation and built again at each activation; their connectors
// come back with them, under the same ids, with nobody connecting again.
TEST(ReactivationKeepsWiring, EverySinkReceivesAgainAfterEachOfTwentyCycles) {
  const int cycles = scaled(20, 8);
  WiredSystem system(freeLoopbackPort());
  ASSERT_EQ(system.wire(), "");
  ASSERT_EQ(system.sinksReceiveAgain(), "") << "before any cycle";
  const auto idsBefore = system.hubConnectors();
  ASSERT_EQ(idsBefore.size(), 4u);
  const std::string shownBefore = system.mwctlShow();

  for (int cycle = 0; cycle < cycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_EQ(system.hubRef()->deactivate(), RTC::RTC_OK);
    ASSERT_EQ(system.hubRef()->activate(), RTC::RTC_OK);
    ASSERT_EQ(system.sinksReceiveAgain(), "") << system.hub().err();
  }
  EXPECT_EQ(system.hubConnectors(), idsBefore);
  const std::string shownAfter = system.mwctlShow();
  for (const auto& [port, ids] : idsBefore) {
    ASSERT_EQ(ids.size(), 1u) << port;
    EXPECT_NE(shownBefore.find(*ids.begin()), std::string::npos) << shownBefore;
    EXPECT_NE(shownAfter.find(*ids.begin()), std::string::npos) << shownAfter;
  }
}

// A hub killed outright and started again on the same endpoint: the source's push into its in-port
// and the sinks' pulls from its out-port resume by themselves, because the references are the same.
TEST(HubRestart, SourceAndPullSinksResumeAfterSigkill) {
  WiredSystem system(freeLoopbackPort());
  ASSERT_EQ(system.wire(), "");
  ASSERT_EQ(system.sinksReceiveAgain(), "") << "before the restart";

  system.forgetHub();
  ASSERT_TRUE(system.hub().signal(SIGKILL));
  ASSERT_TRUE(system.hub().wait(kEventWait));
  system.startHub();
  system.resolveHub();
  ASSERT_FALSE(CORBA::is_nil(system.hubRef())) << system.hub().err();
  ASSERT_TRUE(system.hub().waitForOutput("Num=4\n", kEventWait));

  EXPECT_TRUE(receivesBeyond(system.hubRef(), 2, kEventWait)) << "the source's connector did not resume";
  // The hub's own push connectors went with its process (a launcher makes them again); the pull
  // sink's connector only needs the hub's out-port back.
  EXPECT_EQ(system.sinksReceiveAgain({3}), "");
}

// ---- the first answer means the in-port is ready ----------------------------------------------

// The component at `address`, asked as closely as a client can until it answers; nil when it did
// not within the wait. A client that kept references from the component's previous start
// (`kept`, nil for none) asks through one of them as well: calls through kept references travel
// on a connection of their own (an address with the Unix socket in it is not the corbaloc's), which
// the asking finds closed and opens again.
RTC::RTObject_ptr firstAnswerOf(const std::string& address, Process& hub, CORBA::Object_ptr kept) {
  RTC::RTObject_var component;
  waitFor(
      [&] {
        if (!hub.running()) return true;
        try {
          if (!CORBA::is_nil(kept) && kept->_non_existent()) return false;
          CORBA::Object_var object = OrbEnvironment::orb()->string_to_object(address.c_str());
          component = RTC::RTObject::_narrow(object.in());
          return !CORBA::is_nil(component);
        } catch (const CORBA::Exception&) {
          return false;  // not listening, or not serving the component yet
        }
      },
      kEventWait, 1ms);
  return component._retn();
}

// A client that waits for the component to answer and at once puts into its in-port must find it
// ready: through a provider that a connector hands out now, and through the provider reference it
// kept from the hub's previous start on the same endpoint (references stay the same).
TEST(FirstAnswer, MeansTheInPortTakesAPutAtOnce) {
  const int starts = scaled(4, 2);
  const int port = freeLoopbackPort();
  const std::string address = corbaloc(port, "Vantrel0");
  RTC::InPortAny_var kept;
  RTC::Port_var keptPort;
  for (int start = 0; start < starts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Process hub(VANTREL_PATH, withSets({}, {endpointSet(port)}));
    RTC::RTObject_var component = firstAnswerOf(address, hub, keptPort.in());
    ASSERT_FALSE(CORBA::is_nil(component)) << hub.err();
    try {
      if (!CORBA::is_nil(kept)) kept->put(anyOf(odometry(start)));
      RTC::Port_var in = findPort(component.in(), "OdometryIn");
      ASSERT_FALSE(CORBA::is_nil(in));
      RTC::ConnectorProfile profile;
      RTC::InPortAny_var provider = openInPort(in.in(), profile);
      ASSERT_FALSE(CORBA::is_nil(provider)) << reasonOf(profile);
      provider->put(anyOf(odometry(start)));
      kept = provider._retn();
      keptPort = in._retn();
    } catch (const CORBA::Exception& e) {
      ADD_FAILURE() << "right after the first answer: CORBA::" << e._name();
    }
    ASSERT_TRUE(hub.signal(SIGKILL));
    ASSERT_TRUE(hub.wait(kEventWait));
  }
}

// ---- a connector whose peer is gone by the time it comes back -----------------------------

enum class PeerFate { Killed, Frozen };

struct LostPeerCase {
  const char* name;
  PeerFate fate;
  const char* pushCall;  // dataport.push_call, nullptr for the two-way default
};

void PrintTo(const LostPeerCase& c, std::ostream* os) { *os << c.name; }

class RestoreWithLostPeer : public ::testing::TestWithParam<LostPeerCase> {};

// A push connector made with an untyped corbaloc address makes the hub narrow it again, remotely,
// when the out-port comes back. With the peer dead or frozen that narrowing fails (or is cut off by
// the call timeout): the connector is dropped with one line, the activation succeeds, and the hub's
// statistics, which walk every registered port, find no port object whose typed port is gone.
TEST_P(RestoreWithLostPeer, DropsTheConnectorAndKeepsTheHubWhole) {
  const LostPeerCase& c = GetParam();
  HubProcess hub({"orb.call_timeout_ms=1000"});
  ASSERT_TRUE(hub.ready()) << hub.process().err();
  hub.setBranchNum(1);
  ASSERT_EQ(hub.component()->activate(), RTC::RTC_OK);

  const int peerPort = freeLoopbackPort();
  Process peer(INPORT_PEER_PATH, {std::to_string(peerPort)});
  ASSERT_TRUE(peer.waitForOutput("ready\n", kEventWait)) << peer.err();
  const std::string address = "corbaloc::127.0.0.1:" + std::to_string(peerPort) + "/InPortPeer";
  CORBA::Object_var untyped = OrbEnvironment::orb()->string_to_object(address.c_str());
  RTC::Port_var out = hub.portNamed("OdometryOut0");
  ASSERT_FALSE(CORBA::is_nil(out));
  RTC::ConnectorProfile profile;
  ConnectorRequest request;
  request.subscription = "New";
  request.pushCall = c.pushCall;
  ASSERT_EQ(pushTo(out.in(), untyped.in(), request, profile), RTC::RTC_OK) << reasonOf(profile);
  const std::string id = profile.connector_id.in();

  if (c.fate == PeerFate::Killed) {
    ASSERT_TRUE(peer.signal(SIGKILL));
    ASSERT_TRUE(peer.wait(kEventWait));
  } else {
    ASSERT_TRUE(peer.signal(SIGSTOP));  // the destructor's SIGKILL ends it stopped as it is
  }
  ASSERT_EQ(hub.component()->deactivate(), RTC::RTC_OK);
  hub.component()->activate();
  EXPECT_EQ(stateAfterActivation(hub.component(), kEventWait), "ACTIVE") << hub.process().err();
  EXPECT_TRUE(
      hub.process().waitForOutput("OdometryOut0: connector " + id + " is not restored", kEventWait, true))
      << hub.process().err();

  RTC::ComponentStats_var stats;
  try {
    stats = hub.component()->get_statistics();
  } catch (const CORBA::Exception& e) {
    hub.process().wait(kEventWait);
    FAIL() << "the statistics call raised CORBA::" << e._name() << "; the hub ended by signal "
           << hub.process().termSignal() << "\n"
           << hub.process().err();
  }
  bool seen = false;
  for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
    const std::string name = stats->ports[i].name.in();
    if (name.find(".OdometryOut0") == std::string::npos) continue;
    seen = true;
    EXPECT_EQ(stats->ports[i].connectors.length(), 0u) << "the lost connector was kept";
  }
  EXPECT_TRUE(seen) << "OdometryOut0 is not among the ports";
  out = hub.portNamed("OdometryOut0");
  ASSERT_FALSE(CORBA::is_nil(out));
  EXPECT_TRUE(connectorIds(out.in()).empty());

  ASSERT_TRUE(hub.process().signal(SIGTERM));
  ASSERT_TRUE(hub.process().wait(kEventWait)) << hub.process().err();
  EXPECT_EQ(hub.process().exitCode(), 0) << hub.process().err();
}

INSTANTIATE_TEST_SUITE_P(Ports, RestoreWithLostPeer,
                         ::testing::Values(LostPeerCase{"KilledTwoWay", PeerFate::Killed, nullptr},
                                           LostPeerCase{"KilledOneway", PeerFate::Killed, "oneway"},
                                           LostPeerCase{"FrozenTwoWay", PeerFate::Frozen, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel_test
