// A push connector whose puts expect no reply, beside the two-way one it may replace: both deliver
// every write and count it as sent; only the two-way one learns that the peer's put raised; both
// see a peer whose process is gone as a connection failure, and a peer that stops reading as a
// timeout, and pause the connector.
//
// The peer is reached through a loopback relay, so every put crosses a real connection; destroying
// the relay closes its connections and stops listening, which is how a dead sink process looks
// from the sender's side.
#include "idl/MyDataType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "middleware/connector/PublisherFactory.h"
#include "middleware/connector/PublisherOneway.h"
#include "middleware/connector/SendLanes.h"
#include "middleware/orb/OrbContext.h"
#include "middleware/statistics/ConnectorStatistics.h"
#include "port/InPortCorbaConsumer.h"
#include "port/OutPort.h"
#include "support/LoopbackRelay.h"
#include "support/OrbEnvironment.h"
#include "unit/port/TransportPeers.h"

namespace {

using namespace transporttest;
using Odometry = RTC::TimedOdometry;

constexpr auto kDeadline = std::chrono::seconds(10);
// The relay's receive buffer: small, so that a peer that stops reading fills up after a few
// thousand puts instead of megabytes.
constexpr int kRelayReceiveBuffer = 16 * 1024;
// OrbEnvironment's -ORBclientCallTimeOutPeriod.
constexpr std::uint64_t kOrbCallTimeoutNs = 2000ULL * 1000 * 1000;

// Keeps what it is sent, or raises when told to; a test can wait for its calls.
class CountingInPort : public POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any& data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    called_.notify_all();
    if (raise_) throw CORBA::BAD_PARAM();
    Odometry sample{};
    if (odometryIn(data, sample)) received_.push_back(sample);
  }
  void raiseOnPut() {
    std::lock_guard<std::mutex> lock(mutex_);
    raise_ = true;
  }
  // A oneway put returns before the peer has run it: this waits for the peer's own count.
  bool waitForCalls(int calls) {
    std::unique_lock<std::mutex> lock(mutex_);
    return called_.wait_for(lock, kDeadline, [&] { return calls_ >= calls; });
  }
  int calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<Odometry> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable called_;
  int calls_ = 0;
  bool raise_ = false;
  std::vector<Odometry> received_;
};

struct CallRow {
  const char* name;
  const char* pushCall;  // "dataport.push_call"
  const char* subscription;
  bool learnsPeerFailure;  // a put that raised in the peer counts as failed
  bool onALane;            // New, oneway: the process's writer sends are all taken, so a lane sends
};

void PrintTo(const CallRow& row, std::ostream* os) { *os << row.name; }

class PushCall : public ::testing::TestWithParam<CallRow> {
 protected:
  void SetUp() override {
    // As in a manager's process: a oneway connector takes a reference of its own with the consumer's
    // send bound, which needs the process's ORB.
    RTC::OrbContext::set(vantrel_test::OrbEnvironment::orb(), vantrel_test::OrbEnvironment::rootPoa());
    relay_ = std::make_unique<vantrel_test::LoopbackRelay>(vantrel_test::endpointOf(peer_.ref()).port,
                                                           kRelayReceiveBuffer);
    CORBA::Object_var ref = vantrel_test::throughRelay(peer_.ref(), *relay_);
    Props props;
    props.str("dataport.dataflow_type", "Push")
        .str("dataport.subscription_type", GetParam().subscription)
        .str("dataport.push_call", GetParam().pushCall)
        .ref("dataport.corba_any.inport_ref", ref.in());
    if (GetParam().onALane) {
      while (auto slot = RTC::SendLanes::takeWriterSlot(RTC::SendLanes::shared()))
        heldSlots_.push_back(std::move(slot));
    }
    std::unique_ptr<RTC::InPortConsumer> consumer(prototype_.clone());
    ASSERT_TRUE(consumer->subscribeInterface(props.list()));
    std::string reason;
    publisher_ = RTC::PublisherFactory().create(std::move(consumer), props.list(), reason);
    ASSERT_NE(publisher_, nullptr) << reason;
    if (GetParam().onALane) {
      ASSERT_NE(dynamic_cast<RTC::PublisherOneway*>(publisher_.get()), nullptr);
    }
    outport_.addPublisher(publisher_);
  }

  void TearDown() override {
    if (publisher_) {
      outport_.removePublisher(publisher_.get());
      publisher_->stop();
    }
    RTC::OrbContext::clear();
  }

  // One write at a time, each sent (or failed) before the next: the rows compare what one put does,
  // and a New connector folds the writes that come faster than it sends into one put.
  void writeSeqs(std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t seq = first; seq <= last; ++seq) writeOne(seq);
  }
  void writeOne(std::uint32_t seq) {
    outport_.write(odometry(seq));
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!allWritesAccountedFor() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  bool allWritesAccountedFor() const {
    const RTC::ConnectorStats s = snapshot();
    const std::uint64_t failed =
        s.failed.timeout + s.failed.transient + s.failed.comm_failure + s.failed.other;
    return s.sent + failed + s.overwritten + s.taken_by_other >= s.written + s.adopted;
  }

  bool peerCalled(int calls) { return peer_.servant().waitForCalls(calls); }

  RTC::ConnectorStats snapshot() const {
    RTC::ConnectorStats out;
    publisher_->statistics()->snapshot(RTC::ClockReading::now(), out);
    return out;
  }

  Activated<CountingInPort, RTC::InPortAny> peer_{new CountingInPort};
  std::unique_ptr<vantrel_test::LoopbackRelay> relay_;
  Odometry outValue_{};
  RTC::OutPort<Odometry, RTC::RingBuffer> outport_{"Out", outValue_, 8};
  RTC::InPortCorbaConsumer<Odometry> prototype_{outport_};
  std::shared_ptr<RTC::PublisherBase> publisher_;
  std::vector<std::unique_ptr<RTC::SendLanes::WriterSlot>> heldSlots_;
};

TEST_P(PushCall, DeliversEveryWriteAndCountsItSent) {
  constexpr int kSamples = 50;
  writeSeqs(1, kSamples);
  ASSERT_TRUE(peerCalled(kSamples)) << peer_.servant().calls() << " of " << kSamples << " arrived";

  std::vector<Odometry> received = peer_.servant().received();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kSamples));
  std::sort(received.begin(), received.end(), [](const Odometry& a, const Odometry& b) { return a.x < b.x; });
  for (int i = 0; i < kSamples; ++i) {
    EXPECT_TRUE(isWhole(received[i]));
    EXPECT_TRUE(sameOdometry(received[i], odometry(static_cast<std::uint32_t>(i + 1))));
  }
  const RTC::ConnectorStats s = snapshot();
  EXPECT_EQ(s.sent, static_cast<std::uint64_t>(kSamples));
  EXPECT_EQ(s.failed.timeout + s.failed.transient + s.failed.comm_failure + s.failed.other, 0u);
  EXPECT_EQ(s.health.state, RTC::CONNECTOR_FLOWING);
}

TEST_P(PushCall, OnlyTheTwowayCallLearnsThatThePeersPutRaised) {
  constexpr int kSamples = 5;
  peer_.servant().raiseOnPut();
  writeSeqs(1, kSamples);
  ASSERT_TRUE(peerCalled(kSamples));

  const RTC::ConnectorStats s = snapshot();
  const auto all = static_cast<std::uint64_t>(kSamples);
  EXPECT_EQ(s.sent, GetParam().learnsPeerFailure ? 0u : all);
  EXPECT_EQ(s.failed.other, GetParam().learnsPeerFailure ? all : 0u);
  // A peer that answers, even with an exception, is no reason to pause.
  EXPECT_EQ(publisher_->statistics()->backoff().delayNs(), 0);
}

TEST_P(PushCall, APeerThatIsGoneFailsAsAConnectionAndPausesTheConnector) {
  writeSeqs(1, 3);
  ASSERT_TRUE(peerCalled(3));
  relay_.reset();

  // A oneway request written before the sender has seen the connection close is lost without a
  // word; the next one finds the connection broken. Bounded: each write is one attempt at most.
  constexpr std::uint32_t kMaxWrites = 200;
  std::uint32_t seq = 4;
  for (; seq < 4 + kMaxWrites && snapshot().health.consecutive_failures == 0; ++seq) writeOne(seq);

  const RTC::ConnectorStats s = snapshot();
  ASSERT_GE(s.health.consecutive_failures, 1u) << "no failure after " << kMaxWrites << " writes";
  EXPECT_EQ(s.health.state, RTC::CONNECTOR_FAILING);
  EXPECT_TRUE(s.health.last_error == RTC::FAILURE_COMM_FAILURE ||
              s.health.last_error == RTC::FAILURE_TRANSIENT)
      << s.health.reason.in();
  EXPECT_EQ(s.failed.other + s.failed.timeout, 0u);
  EXPECT_GT(publisher_->statistics()->backoff().delayNs(), 0);
  EXPECT_EQ(peer_.servant().calls(), 3);
}

TEST_P(PushCall, APeerThatStopsReadingFailsAsATimeoutAndPausesTheConnector) {
  writeSeqs(1, 3);
  ASSERT_TRUE(peerCalled(3));
  relay_->stopReading();

  // A two-way put waits for its reply and times out; oneway puts fill the connection first, and the
  // one that finds it full waits out the consumer's send bound. Bounded in writes and time:
  // a send that never returned, or never failed, ends the loop here instead of hanging the suite.
  constexpr std::uint32_t kMaxWrites = 500000;
  const auto end = std::chrono::steady_clock::now() + 4 * kDeadline;
  std::uint32_t seq = 4;
  for (; seq < 4 + kMaxWrites && std::chrono::steady_clock::now() < end; ++seq) {
    writeOne(seq);
    if (snapshot().health.consecutive_failures > 0) break;
  }

  const RTC::ConnectorStats s = snapshot();
  ASSERT_GE(s.health.consecutive_failures, 1u) << "no failure after " << seq - 4 << " writes";
  EXPECT_EQ(s.health.last_error, RTC::FAILURE_TIMEOUT) << s.health.reason.in();
  EXPECT_EQ(s.failed.comm_failure + s.failed.transient + s.failed.other, 0u);
  EXPECT_GT(publisher_->statistics()->backoff().delayNs(), 0);
  if (!GetParam().learnsPeerFailure) {
    // The oneway send gave up at the connector's own bound, far below the ORB's call timeout: held
    // for that, the writer would stall every other branch of the port as long.
    EXPECT_LT(s.latency.max_ns, kOrbCallTimeoutNs);
  }
}

const CallRow kCallRows[] = {
    {"Twoway", RTC::PublisherFactory::kPushCallTwoway, "Flush", true, false},
    {"Oneway", RTC::PublisherFactory::kPushCallOneway, "New", false, false},
    {"OnewayOnALane", RTC::PublisherFactory::kPushCallOneway, "New", false, true},
    {"OnewayFlush", RTC::PublisherFactory::kPushCallOneway, "Flush", false, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, PushCall, ::testing::ValuesIn(kCallRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
