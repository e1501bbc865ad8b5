// A data call through a connection that the peer's side closed while it was idle, as it looks when
// the peer process was replaced on the same endpoint: the call goes out again on a fresh
// connection, the sample arrives, and the connector counts no failure.
#include "idl/MyDataType.h"

#include <gtest/gtest.h>

#include <memory>

#include "middleware/statistics/ConnectorStatistics.h"
#include "port/InPort.h"
#include "port/InPortCorbaConsumer.h"
#include "port/OutPort.h"
#include "port/OutPortCorbaConsumer.h"
#include "support/LoopbackRelay.h"
#include "unit/port/TransportPeers.h"

namespace {

using namespace transporttest;
using Odometry = RTC::TimedOdometry;

// Runs the same test once per transfer direction, with a relay between the consumer under test and
// a peer servant in this process. SetUp points the consumer's reference at the relay, subscribes
// the consumer and attaches the shared statistics. The test then alternates one transfer with one
// cut of the relay's connections, so each transfer after the first starts on a connection that is
// already dead. The servant's call count and the connector's statistics are the two witnesses
// compared at the end.
enum class Direction { Push, Pull };

class StaleConnection : public ::testing::TestWithParam<Direction> {
 protected:
  void SetUp() override {
    CORBA::Object_ptr direct = GetParam() == Direction::Push ? static_cast<CORBA::Object_ptr>(inPeer_.ref())
                                                             : static_cast<CORBA::Object_ptr>(outPeer_.ref());
    // The relay has to exist before the reference is rewritten, because the rewritten reference
    // leads to it instead of to the peer's own endpoint.
    relay_ = std::make_unique<vantrel_test::LoopbackRelay>(vantrel_test::endpointOf(direct).port);
    CORBA::Object_var ref = vantrel_test::throughRelay(direct, *relay_);
    Props props;
    if (GetParam() == Direction::Push) {
      props.str("dataport.dataflow_type", "Push").ref("dataport.corba_any.inport_ref", ref.in());
      ASSERT_TRUE(pusher_.subscribeInterface(props.list()));
      pusher_.setStatistics(&stats_);
    } else {
      props.str("dataport.dataflow_type", "Pull").ref("dataport.corba_any.outport_ref", ref.in());
      ASSERT_TRUE(puller_.subscribeInterface(props.list()));
      puller_.setStatistics(&stats_);
    }
  }

  // The sequence number matters only when pushing; a pull gets the scripted sample 7 every time.
  void send(std::uint32_t seq) {
    if (GetParam() == Direction::Push) {
      outport_.write(odometry(seq));
      pusher_.push();
    } else {
      puller_.pull();
    }
  }
  int peerCalls() const {
    return GetParam() == Direction::Push ? inPeer_.servant().calls() : outPeer_.servant().calls();
  }

  InPeer inPeer_{new RecordingInPort};
  OutPeer outPeer_{new ScriptedOutPort(anyOf(odometry(7)))};
  std::unique_ptr<vantrel_test::LoopbackRelay> relay_;
  Odometry outValue_{};
  Odometry inValue_{};
  RTC::OutPort<Odometry, RTC::RingBuffer> outport_{"Out", outValue_, 8};
  RTC::InPort<Odometry, RTC::RingBuffer> inport_{"In", inValue_, 8};
  RTC::InPortCorbaConsumer<Odometry> pusher_{outport_};
  RTC::OutPortCorbaConsumer<Odometry> puller_{inport_};
  RTC::ConnectorStatistics stats_;
};

TEST_P(StaleConnection, TheCallAfterTheCutArrivesAndCountsNoFailure) {
  constexpr int kRounds = 5;
  for (int round = 1; round <= kRounds; ++round) {
    send(static_cast<std::uint32_t>(round));
    // An exact count catches a lost call and a repeated one alike: if round 2 reached the servant
    // twice, this would read 3.
    ASSERT_EQ(peerCalls(), round);
    ASSERT_TRUE(relay_->cutConnections());
  }
  RTC::ConnectorStats s;
  stats_.snapshot(RTC::ClockReading::now(), s);
  EXPECT_EQ(s.sent, static_cast<std::uint64_t>(kRounds));
  EXPECT_EQ(s.failed.comm_failure + s.failed.transient + s.failed.timeout + s.failed.other, 0u);
  // The health must not remember an error either, so the resend has to stay invisible there as
  // well as in the counters.
  EXPECT_EQ(s.health.last_error, RTC::FAILURE_NONE) << s.health.reason.in();
  // Only the pushing peer keeps samples; the last one must be that of round 5, whole in all
  // fields.
  if (GetParam() == Direction::Push) {
    ASSERT_EQ(inPeer_.servant().received().size(), static_cast<std::size_t>(kRounds));
    EXPECT_TRUE(sameOdometry(inPeer_.servant().received().back(), odometry(kRounds)));
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, StaleConnection, ::testing::Values(Direction::Push, Direction::Pull),
                         [](const auto& info) { return info.param == Direction::Push ? "Push" : "Pull"; });

}  // namespace
