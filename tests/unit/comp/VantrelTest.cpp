/*
 * Checks how the hub turns its configured branch count into output ports and passes the newest
 * input sample to them. The hubs are built initialised but with no context running, so the tests
 * can call activation, execution and deactivation directly and in a fixed order; one case starts
 * the context and goes through the component interface instead. Publishers attached to the output
 * ports append to a shared, mutex-guarded log, which the assertions then read. They have to be
 * attached after activation, because the ports do not exist before it and deactivation removes
 * them again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comp/Vantrel.h"
#include "middleware/PublisherBase.h"
#include "middleware/StringUtil.h"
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
std::unique_ptr<ObservedHub> makeHub() {
  auto hub = std::make_unique<ObservedHub>();
  RTC::Properties profile(vantrelProfile, 2147483647);
  hub->setInstance("Vantrel", "Vantrel0", profile);
  // A failure here is recorded but does not stop the test, since a fatal assertion cannot be used
  // in a function that returns a value.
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

TEST(VantrelHub, CountChangedWhileActiveTakesEffectAtTheNextActivation) {
  auto hub = makeHub();
  activateCapturingStdout(*hub);
  ASSERT_TRUE(hub->getConfigAdmin().setValue("BranchNum", "2").ok);
  // The new value is accepted at once, but the four existing ports stay until deactivation; only
  // the next activation makes two.
  EXPECT_EQ(hub->outPorts.size(), 4u);
  hub->onDeactivated(0);
  EXPECT_TRUE(hub->outPorts.empty());
  EXPECT_EQ(activateCapturingStdout(*hub), "Num=2\n");
  EXPECT_EQ(hub->outPorts.size(), 2u);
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
  EXPECT_NE(hub->getLastError().find("bad_alloc"), std::string::npos);
  // The failed activation left the component in the error state, and the reset takes it out so
  // that the second activation can succeed.
  EXPECT_EQ(hub->reset_component(), RTC::RTC_OK);
  hub->set_configuration("BranchNum", "3");
  EXPECT_EQ(hub->activate_component(), RTC::RTC_OK);
  // One capture spans both activations, so this also shows that the reset in between prints
  // nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Num=-1\nNum=3\n");

  // Observe the ports from the context's thread, where the hub's callbacks run.
  WriteLog log;
  // Attached only now because the failed activation left no ports, and before the sample is
  // written so that no notification is missed. The returned 0 merely satisfies call<int>.
  hub->getExecutionContext()->call<int>(
      [&] {
        hub->recordWrites(log);
        return 0;
      },
      5s);
  hub->inPort.write(sample(5));
  // The context forwards in its own time, so the log is polled. Waiting for at least three lets a
  // surplus write end the wait too, and the exact check below then reports it.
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
