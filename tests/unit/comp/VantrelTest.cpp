#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comp/Vantrel.h"
#include "middleware/base/NVUtil.h"
#include "middleware/base/StringUtil.h"
#include "middleware/component/ExecutionContext.h"
#include "middleware/config/ParameterDescriptions.h"
#include "middleware/connector/PublisherBase.h"
#include "support/WaitFor.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// Records, for every out-port write, which port it was and what the port then holds.
struct WriteLog {
  std::mutex mutex;
  std::vector<std::pair<std::string, RTC::TimedOdometry>> writes;
};

// Reads the port back when notified, so the log shows what the port held and not what the hub was
// meant to send. It keeps references only: the port and the log must outlive every notification.
class RecordingPublisher : public RTC::PublisherBase {
 public:
  RecordingPublisher(RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer>& port, WriteLog& log)
      : port_(port), log_(log) {}
  void update() override {
    RTC::TimedOdometry sample{};
    port_.read(sample);
    // In the test with a running context this executes in the context's thread while the test's
    // thread polls the same vector.
    std::lock_guard<std::mutex> lock(log_.mutex);
    log_.writes.emplace_back(port_.name(), sample);
  }

 private:
  RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer>& port_;
  WriteLog& log_;
};

// The hub with its ports in view.
class ObservedHub : public Vantrel {
 public:
  ObservedHub() : Vantrel(nullptr) {}
  using Vantrel::branchCount;
  using Vantrel::branchNum;
  using Vantrel::inPort;
  using Vantrel::outPorts;

  void recordWrites(WriteLog& log) {
    for (auto* port : outPorts) port->addPublisher(std::make_shared<RecordingPublisher>(*port, log));
  }

  // One watcher per out-port, held by that port alone: it expires when the port is destroyed.
  std::vector<std::weak_ptr<RTC::PublisherBase>> watchOutPorts(WriteLog& log) {
    std::vector<std::weak_ptr<RTC::PublisherBase>> watchers;
    for (auto* port : outPorts) {
      auto watcher = std::make_shared<RecordingPublisher>(*port, log);
      port->addPublisher(watcher);
      watchers.push_back(watcher);
    }
    return watchers;
  }
};

// The time stamp is fixed, so samples are told apart by x and what follows from it: sample(2) has
// x 2, y -2 and theta 0.2.
RTC::TimedOdometry sample(double x) {
  RTC::TimedOdometry s{};
  s.tm.sec = 7;
  s.tm.nsec = 11;
  s.x = x;
  s.y = -x;
  s.theta = x / 10;
  return s;
}

// Exact comparison of doubles works here because a forwarded sample is a copy and goes through no
// arithmetic.
bool same(const RTC::TimedOdometry& a, const RTC::TimedOdometry& b) {
  return a.tm.sec == b.tm.sec && a.tm.nsec == b.tm.nsec && a.x == b.x && a.y == b.y && a.theta == b.theta;
}

// A hub created the way the manager creates it, with its context not started: callbacks are
// called directly, in the test's thread.
// `given` are keys the manager would add from configuration.
std::unique_ptr<ObservedHub> makeHub(const RTC::Properties& given = RTC::Properties()) {
  auto hub = std::make_unique<ObservedHub>();
  RTC::Properties profile(vantrelProfile, 2147483647);
  profile.merge(given);
  hub->setInstance("Vantrel", "Vantrel0", profile);
  hub->setParameterDescriptions(RTC::parameterDescriptionsOf("Vantrel"));  // as the manager does
  EXPECT_TRUE(hub->initialize());
  return hub;
}

// Only for activations expected to succeed: an exception would skip the second call and leave the
// capture open, so the cases that fail on purpose do their own capturing.
std::string activateCapturingStdout(ObservedHub& hub) {
  ::testing::internal::CaptureStdout();
  hub.onActivated(0);
  return ::testing::internal::GetCapturedStdout();
}

TEST(VantrelHub, DefaultActivationMakesFourPortsNamedInOrderAndPrintsTheCount) {
  auto hub = makeHub();
  EXPECT_EQ(hub->branchNum, 4);
  EXPECT_EQ(activateCapturingStdout(*hub), "Num=4\n");
  ASSERT_EQ(hub->outPorts.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_STREQ(hub->outPorts[i]->name(), ("OdometryOut" + std::to_string(i)).c_str());
  hub->onDeactivated(0);
  EXPECT_TRUE(hub->outPorts.empty());
}

TEST(VantrelHub, ForwardsOnlyTheNewestSampleOnceToEveryPortInAscendingOrder) {
  auto hub = makeHub();
  activateCapturingStdout(*hub);
  WriteLog log;
  hub->recordWrites(log);

  hub->onExecute(0);  // nothing arrived: nothing written
  EXPECT_TRUE(log.writes.empty());

  hub->inPort.write(sample(1));
  hub->inPort.write(sample(2));  // two arrivals between executions: only the second goes on
  hub->onExecute(0);
  hub->onExecute(0);  // no new arrival: nothing more
  // Two arrivals and two executions yield one sample times four ports. Forwarding both arrivals,
  // or repeating the newest, would give eight entries.
  ASSERT_EQ(log.writes.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(log.writes[i].first, "OdometryOut" + std::to_string(i));
    EXPECT_TRUE(same(log.writes[i].second, sample(2))) << i;
  }
  hub->onDeactivated(0);
}

TEST(VantrelHub, ZeroBranchesConsumeSamplesAndForwardNothing) {
  auto hub = makeHub();
  ASSERT_TRUE(hub->getConfigAdmin().setValue("BranchNum", "0").ok);
  EXPECT_EQ(activateCapturingStdout(*hub), "Num=0\n");
  EXPECT_TRUE(hub->outPorts.empty());
  hub->inPort.write(sample(3));
  hub->onExecute(0);
  // With no port to write to, the cleared flag is the only sign that the execution still read the
  // sample.
  EXPECT_FALSE(hub->inPort.isNew());
  hub->onDeactivated(0);
}

// The deactivation after a change withdraws and destroys every port the activation made, not as
// many as the new count names.
TEST(VantrelHub, CountChangedWhileActiveTakesEffectAtTheNextActivation) {
  auto hub = makeHub();
  activateCapturingStdout(*hub);
  WriteLog log;
  const auto watchers = hub->watchOutPorts(log);
  ASSERT_TRUE(hub->getConfigAdmin().setValue("BranchNum", "2").ok);
  EXPECT_EQ(hub->outPorts.size(), 4u);
  hub->onDeactivated(0);
  EXPECT_TRUE(hub->outPorts.empty());
  EXPECT_EQ(hub->portNames(), std::vector<std::string>{"OdometryIn"});
  for (std::size_t i = 0; i < watchers.size(); ++i) EXPECT_TRUE(watchers[i].expired()) << "OdometryOut" << i;
  EXPECT_EQ(activateCapturingStdout(*hub), "Num=2\n");
  EXPECT_EQ(hub->outPorts.size(), 2u);
  EXPECT_EQ(hub->portNames(), (std::vector<std::string>{"OdometryIn", "OdometryOut0", "OdometryOut1"}));
  hub->onDeactivated(0);
}

// The profile as tabled, row for row: what the factory is registered with.
TEST(VantrelHub, ProfileIsExactlyTheTwelveTabledRowsInOrder) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"implementation_id", "Vantrel"},
      {"type_name", "Vantrel"},
      {"description", "Hub"},
      {"version", "1.0.0"},
      {"vendor", "VenderName"},
      {"category", "Hub"},
      {"activity_type", "PERIODIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "1"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.default.BranchNum", "4"},
  };
  std::vector<std::pair<std::string, std::string>> tabled;
  for (std::size_t i = 0; vantrelProfile[i][0] != '\0'; i += 2) {
    tabled.emplace_back(vantrelProfile[i], vantrelProfile[i + 1]);
  }
  EXPECT_EQ(tabled, rows);
  EXPECT_EQ(RTC::Properties(vantrelProfile, 2147483647).leaves(), rows);

  // A peer reads the same rows, in the order of the component's property tree, whose "conf" node
  // the component made first; the keys beside them are the middleware's own (the instance, its
  // process, the execution context) and the ports' publication.
  auto hub = makeHub();
  const RTC::Outcome started = hub->startContext();  // the profile is read in the context's thread
  ASSERT_TRUE(started.ok) << started.reason;
  RTC::ComponentProfile_var profile = hub->get_component_profile();
  std::vector<std::pair<std::string, std::string>> read;
  for (CORBA::ULong i = 0; i < profile->properties.length(); ++i) {
    const std::string key = profile->properties[i].name.in();
    if (key == "instance_name" || key.rfind("manager.", 0) == 0 || key.rfind("ec.", 0) == 0 ||
        key.rfind("port.dataport.", 0) == 0)
      continue;
    read.emplace_back(key, NVUtil::toString(profile->properties, key.c_str()));
  }
  std::sort(read.begin(), read.end());
  auto sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(read, sorted);
  hub->finalize();
}

// Each published port has "port.dataport.<name>.tcp_any" in the component's properties, made empty
// where it was absent and left as it was where configuration gave it, and a port object whose
// profile is its type followed by its provider's four announced values.
TEST(VantrelHub, PublishesEachPortWithItsProfileAndItsTcpAnyKey) {
  RTC::Properties given;
  given.setProperty("port.dataport.OdometryOut1.tcp_any", "giop:tcp:127.0.0.1:2811");
  auto hub = makeHub(given);
  auto tcpAny = [&](const std::string& port) -> const RTC::Properties* {
    return hub->getProperties().findNode("port.dataport." + port + ".tcp_any");
  };
  ASSERT_NE(tcpAny("OdometryIn"), nullptr);
  EXPECT_EQ(hub->getProperties().getProperty("port.dataport.OdometryIn.tcp_any"), "");
  EXPECT_EQ(hub->portNames(), std::vector<std::string>{"OdometryIn"});

  activateCapturingStdout(*hub);
  EXPECT_EQ(hub->portNames(), (std::vector<std::string>{"OdometryIn", "OdometryOut0", "OdometryOut1",
                                                        "OdometryOut2", "OdometryOut3"}));
  for (const char* port : {"OdometryOut0", "OdometryOut2", "OdometryOut3"}) {
    ASSERT_NE(tcpAny(port), nullptr) << port;
    EXPECT_EQ(hub->getProperties().getProperty(std::string("port.dataport.") + port + ".tcp_any"), "")
        << port;
  }
  EXPECT_EQ(hub->getProperties().getProperty("port.dataport.OdometryOut1.tcp_any"),
            "giop:tcp:127.0.0.1:2811");

  using Rows = std::vector<std::pair<std::string, std::string>>;
  auto profileOf = [](const char* portType, const char* subscriptionTypes) {
    return Rows{{"port.port_type", portType},
                {"dataport.data_type", "TimedOdometry"},
                {"dataport.interface_type", "CORBA_Any"},
                {"dataport.dataflow_type", "Push, Pull"},
                {"dataport.subscription_type", subscriptionTypes}};
  };
  RTC::PortList_var ports = hub->get_ports();
  ASSERT_EQ(ports->length(), 5u);
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    RTC::PortProfile_var port = ports[i]->get_port_profile();
    Rows rows;
    for (CORBA::ULong k = 0; k < port->properties.length(); ++k) {
      const char* key = port->properties[k].name.in();
      rows.emplace_back(key, NVUtil::toString(port->properties, key));
    }
    EXPECT_EQ(rows,
              i == 0 ? profileOf("DataInPort", "Any") : profileOf("DataOutPort", "Flush, New, Periodic"))
        << port->name.in();
  }
  hub->onDeactivated(0);
}

struct BranchTextCase {
  const char* text;
  bool accepted;
  int branches;  // the value the hub holds afterwards
};

void PrintTo(const BranchTextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class BranchNumText : public ::testing::TestWithParam<BranchTextCase> {};

TEST_P(BranchNumText, ConvertsOrFallsBack) {
  auto hub = makeHub();
  const auto result = hub->getConfigAdmin().setValue("BranchNum", GetParam().text);
  EXPECT_EQ(result.ok, GetParam().accepted) << result.reason;
  EXPECT_EQ(hub->branchNum, GetParam().branches);
  if (!result.ok) {
    EXPECT_NE(result.reason.find("BranchNum"), std::string::npos) << result.reason;
  }
}

// Conversion skips leading space and stops at the first character that cannot continue the
// integer, so "1e6" gives 1. Text without leading digits, or a number too large for 32 bits, is
// refused and the default 4 stays. "4abc" also ends at 4, so only the accepted flag tells it from
// a refusal. Cases are named by index because test names cannot hold spaces or signs.
INSTANTIATE_TEST_SUITE_P(VantrelHub, BranchNumText,
                         ::testing::Values(BranchTextCase{" 7", true, 7}, BranchTextCase{"7abc", true, 7},
                                           BranchTextCase{"abc", false, 4}, BranchTextCase{"", false, 4},
                                           BranchTextCase{"-1", true, -1}, BranchTextCase{"1e6", true, 1},
                                           BranchTextCase{"4abc", true, 4},
                                           BranchTextCase{"99999999999", false, 4}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(VantrelHub, SecondBindingIsRefusedAndChangesNothing) {
  auto hub = makeHub();
  std::int32_t other = 99;
  EXPECT_FALSE(hub->getConfigAdmin().bindConfig("BranchNum", other, "8", RTC::stringToLong));
  // Still 99 and not 8: a refused binding does not apply its default to the variable either.
  EXPECT_EQ(other, 99);
  EXPECT_TRUE(hub->bindConfig("BranchNum", other, "8", RTC::stringToLong));  // the component form says true
  EXPECT_EQ(hub->branchNum, 4);
}

TEST(VantrelHub, NegativeCountPrintsThenFailsWithBadAllocAndMakesNoPort) {
  auto hub = makeHub();
  ASSERT_TRUE(hub->getConfigAdmin().setValue("BranchNum", "-1").ok);
  ::testing::internal::CaptureStdout();
  // The count is printed before the ports are allocated, so the line appears although activation
  // throws.
  EXPECT_THROW(hub->onActivated(0), std::bad_alloc);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Num=-1\n");
  EXPECT_TRUE(hub->outPorts.empty());
  hub->inPort.write(sample(1));
  hub->onExecute(0);      // touches no port that does not exist
  hub->onDeactivated(0);  // releases nothing twice
}

// The whole road through the middleware: a negative count sends the hub to ERROR, the process lives
// on, and after reset and a valid count it forwards again.
TEST(VantrelHub, FailedActivationThenResetThenForwardsAgain) {
  auto hub = makeHub();
  const RTC::Outcome started = hub->startContext();
  ASSERT_TRUE(started.ok) << started.reason;
  hub->set_configuration("BranchNum", "-1");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(hub->activate_component(), RTC::RTC_ERROR);
  EXPECT_EQ(hub->getState(), RTC::ERROR_STATE);
  // The line names the value to change, not only the exception it caused.
  EXPECT_NE(
      hub->getLastError().find("onActivated threw std::bad_alloc; it ran with configuration set "
                               "\"default\": BranchNum=-1; BranchNum -1 is outside its usable range 0.."),
      std::string::npos)
      << hub->getLastError();
  EXPECT_EQ(hub->reset_component(), RTC::RTC_OK);
  hub->set_configuration("BranchNum", "3");
  EXPECT_EQ(hub->activate_component(), RTC::RTC_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Num=-1\nNum=3\n");

  // Observe the ports from the context's thread, where the hub's callbacks run.
  WriteLog log;
  hub->getExecutionContext()->call<int>(
      [&] {
        hub->recordWrites(log);
        return 0;
      },
      5s);
  hub->inPort.write(sample(5));
  waitFor(
      [&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        return log.writes.size() >= 3;
      },
      5s, 1ms);
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    ASSERT_EQ(log.writes.size(), 3u);
    for (const auto& w : log.writes) EXPECT_TRUE(same(w.second, sample(5)));
  }
  EXPECT_EQ(hub->deactivate_component(), RTC::RTC_OK);
  hub->finalize();
}

}  // namespace
}  // namespace vantrel_test
