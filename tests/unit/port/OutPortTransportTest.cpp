// The out-port's transport: the provider that peers get() the newest sample from, and the consumer
// that pushes samples to a peer's in-port.
#include "idl/MyDataType.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TransportPeers.h"
#include "TransportSides.h"
#include "port/InPort.h"
#include "port/InPortCorbaConsumer.h"
#include "port/OutPort.h"
#include "port/OutPortCorbaConsumer.h"
#include "port/OutPortCorbaProvider.h"

namespace {

using namespace transporttest;
using Consumer = RTC::InPortCorbaConsumer<RTC::TimedOdometry>;

class OutPortTransport : public PortWithProvider<OutSide> {
 protected:
  // What the provider hands a "CORBA_Any" connector.
  SDOPackage::NVList published() {
    Props props;
    props.str("dataport.interface_type", "CORBA_Any");
    provider->publishInterface(props.list());
    return props.list();
  }

  RTC::OutPortAny_var publishedRef() {
    return publishedReference<RTC::OutPortAny>(published(), "dataport.corba_any.outport_ref");
  }

  RTC::TimedOdometry getThroughTheOrb(RTC::OutPortAny_ptr ref) {
    CORBA::Any_var reply = ref->get();
    RTC::TimedOdometry sample{};
    EXPECT_TRUE(odometryIn(reply.in(), sample)) << "get() always answers with an odometry sample";
    return sample;
  }
};

struct GetRow {
  const char* name;
  std::vector<std::uint32_t> writes;
  bool otherReaderFirst;                     // a publisher takes the newest sample before the peer asks
  std::vector<RTC::TimedOdometry> expected;  // one get() per entry
};

void PrintTo(const GetRow& row, std::ostream* os) { *os << row.name; }

class OutProviderGet : public OutPortTransport, public ::testing::WithParamInterface<GetRow> {};

// Whatever was read before, get() answers with the newest sample and leaves none unread.
TEST_P(OutProviderGet, AnswersWithTheNewestSample) {
  RTC::OutPortAny_var ref = publishedRef();
  ASSERT_FALSE(CORBA::is_nil(ref.in()));
  for (std::uint32_t seq : GetParam().writes) port.write(odometry(seq));
  if (GetParam().otherReaderFirst) {
    RTC::TimedOdometry taken{};
    ASSERT_TRUE(port.read(taken));
  }
  for (const RTC::TimedOdometry& expected : GetParam().expected) {
    EXPECT_TRUE(sameOdometry(getThroughTheOrb(ref.in()), expected));
    EXPECT_FALSE(port.isNew());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OutProviderGet,
    ::testing::Values(GetRow{"Written", {3}, false, {odometry(3)}},
                      GetRow{"NewestOfSeveral", {3, 4, 5}, false, {odometry(5)}},
                      GetRow{"AgainWhenAlreadyGot", {3}, false, {odometry(3), odometry(3)}},
                      GetRow{"AgainWhenAnotherReaderTookIt", {3}, true, {odometry(3)}},
                      GetRow{"ZeroBeforeTheFirstWrite", {}, false, {zeroOdometry(), zeroOdometry()}}),
    RowName());

// The two halves of a pull connection: the in-port side's consumer takes the entry this provider
// publishes and pulls through it.
TEST_F(OutPortTransport, AnInPortConsumerPullsFromThisProvider) {
  RTC::TimedOdometry inBound{};
  RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer> inport("OdometryIn", inBound, 8);
  RTC::OutPortCorbaConsumer<RTC::TimedOdometry> puller(inport);
  ASSERT_TRUE(puller.subscribeInterface(published()));

  port.write(odometry(6));
  puller.pull();
  EXPECT_TRUE(inport.isNew());
  EXPECT_TRUE(sameOdometry(inport.read(), odometry(6)));
}

// Peers calling get() while the owner writes and a publisher pushes: every answer is one whole
// write, never a mix of two.
TEST_F(OutPortTransport, ConcurrentGetsAndPushesSeeWholeSamples) {
  RTC::OutPortAny_var ref = publishedRef();
  ASSERT_FALSE(CORBA::is_nil(ref.in()));
  InPeer sink(new RecordingInPort);
  Consumer pusher(port);
  Props props;
  props.str("dataport.dataflow_type", "Push").ref("dataport.corba_any.inport_ref", sink.ref());
  ASSERT_TRUE(pusher.subscribeInterface(props.list()));

  std::atomic<bool> torn{false};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!done.load()) {
        CORBA::Any_var reply = ref->get();
        RTC::TimedOdometry sample{};
        if (!odometryIn(reply.in(), sample) || !isWhole(sample)) torn = true;
      }
    });
  }
  threads.emplace_back([&] {
    while (!done.load()) pusher.push();
  });
  for (std::uint32_t i = 1; i <= 2000; ++i) port.write(odometry(i));
  done = true;
  for (std::thread& thread : threads) thread.join();

  EXPECT_FALSE(torn.load());
  for (const RTC::TimedOdometry& sample : sink.servant().received()) {
    EXPECT_TRUE(isWhole(sample)) << describe(sample);
  }
}

// ---- the pushing consumer ----

// Two live in-port peers: the consumer starts subscribed to the first.
class PushTransport : public OutPortTransport {
 public:
  static Props pushTo(CORBA::Object_ptr peer) {
    Props props;
    props.str("dataport.dataflow_type", "Push").ref("dataport.corba_any.inport_ref", peer);
    return props;
  }

  InPeer first{new RecordingInPort};
  InPeer second{new RecordingInPort};
  OutPeer otherInterface{new ScriptedOutPort};

 protected:
  PushTransport() { EXPECT_TRUE(consumer.subscribeInterface(pushTo(first.ref()).list())); }

  // Which peer a push of a fresh sample reaches: 1, 2, or 0 for none.
  int pushedTo(Consumer& pusher, std::uint32_t seq) {
    const std::size_t before1 = first.servant().received().size();
    const std::size_t before2 = second.servant().received().size();
    port.write(odometry(seq));
    EXPECT_NO_THROW(pusher.push());
    EXPECT_FALSE(port.isNew()) << "push takes the sample whether or not it sends it";
    const std::vector<RTC::TimedOdometry> got1 = first.servant().received();
    const std::vector<RTC::TimedOdometry> got2 = second.servant().received();
    const int reached = (got1.size() > before1 ? 1 : 0) + (got2.size() > before2 ? 2 : 0);
    if (reached == 1) {
      EXPECT_TRUE(sameOdometry(got1.back(), odometry(seq)));
    } else if (reached == 2) {
      EXPECT_TRUE(sameOdometry(got2.back(), odometry(seq)));
    }
    return reached;
  }

  Consumer consumer{port};
};

constexpr const char* kInportRef = "dataport.corba_any.inport_ref";

class PushConsumerSubscribe : public PushTransport, public ::testing::WithParamInterface<ConsumerRow> {};

TEST_P(PushConsumerSubscribe, TakesOnlyALiveReferenceOnAPushConnector) {
  ASSERT_EQ(pushedTo(consumer, 1), 1);
  const Props props = offered<RTC::InPortAny>(GetParam().offered, *this);
  EXPECT_EQ(consumer.subscribeInterface(props.list()), GetParam().accepted);
  EXPECT_EQ(pushedTo(consumer, 2), GetParam().reached);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PushConsumerSubscribe,
    ::testing::Values(
        ConsumerRow{"LivePeer", {"Push", kInportRef, Offer::SecondPeer}, true, 2},
        ConsumerRow{"PullConnector", {"Pull", kInportRef, Offer::SecondPeer}, false, 1},
        ConsumerRow{"NoDataflowType", {nullptr, kInportRef, Offer::SecondPeer}, false, 1},
        ConsumerRow{"MissingKey", {"Push", "dataport.corba_any.outport_ref", Offer::SecondPeer}, false, 1},
        ConsumerRow{"StringValue", {"Push", kInportRef, Offer::Text}, false, 1},
        ConsumerRow{"NilReference", {"Push", kInportRef, Offer::NilReference}, false, 1},
        // A live object that is no in-port is refused (it could never be sent to); the holder
        // keeps it untyped only, so nothing reaches the first peer either.
        ConsumerRow{"OtherInterface", {"Push", kInportRef, Offer::OtherInterface}, false, 0}),
    RowName());

class PushConsumerUnsubscribe : public PushTransport, public ::testing::WithParamInterface<ConsumerRow> {};

// Ending a push connection is the middleware's business: the consumer keeps its peer.
TEST_P(PushConsumerUnsubscribe, LeavesTheConsumerSubscribed) {
  consumer.unsubscribeInterface(offered<RTC::InPortAny>(GetParam().offered, *this).list());
  EXPECT_EQ(CORBA::is_nil(consumer.getObject()), GetParam().accepted);
  EXPECT_EQ(pushedTo(consumer, 3), GetParam().reached);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PushConsumerUnsubscribe,
    ::testing::Values(ConsumerRow{"EmptyList", {nullptr, nullptr, Offer::FirstPeer}, false, 1},
                      ConsumerRow{"SamePeer", {"Push", kInportRef, Offer::FirstPeer}, false, 1},
                      ConsumerRow{"OtherPeer", {"Push", kInportRef, Offer::SecondPeer}, false, 1}),
    RowName());

TEST_F(PushTransport, SendsNothingWithoutAnUnreadSample) {
  EXPECT_NO_THROW(consumer.push());
  EXPECT_EQ(first.servant().calls(), 0) << "nothing written yet";

  ASSERT_EQ(pushedTo(consumer, 5), 1);
  EXPECT_NO_THROW(consumer.push());
  EXPECT_EQ(first.servant().calls(), 1) << "the same sample is never sent twice";

  port.write(odometry(6));
  RTC::TimedOdometry taken{};
  ASSERT_TRUE(port.read(taken));
  EXPECT_NO_THROW(consumer.push());
  EXPECT_EQ(first.servant().calls(), 1) << "another reader took the sample first";
}

TEST_F(PushTransport, WithoutAPeerTakesTheSampleAndSendsNothing) {
  Consumer lonely(port);
  EXPECT_EQ(pushedTo(lonely, 7), 0);
  EXPECT_NO_THROW(consumer.push());
  EXPECT_EQ(first.servant().calls(), 0) << "the sample was taken by the consumer without a peer";
}

struct FailedPushRow {
  const char* name;
  // A reference to a peer that cannot take the sample; `keep` holds what must outlive the pushes.
  std::function<RTC::InPortAny_ptr(std::unique_ptr<InPeer>& keep)> peer;
  bool countsCalls;  // whether keep's servant sees every attempt
};

void PrintTo(const FailedPushRow& row, std::ostream* os) { *os << row.name; }

class PushConsumerFailure : public OutPortTransport, public ::testing::WithParamInterface<FailedPushRow> {};

// The failure is dropped, the peer kept and tried again on the next push.
TEST_P(PushConsumerFailure, ReturnsAndTriesTheSamePeerAgain) {
  std::unique_ptr<InPeer> keep;
  RTC::InPortAny_var peer = GetParam().peer(keep);
  Consumer pusher(port);
  ASSERT_TRUE(pusher.subscribeInterface(PushTransport::pushTo(peer.in()).list()));
  for (std::uint32_t seq = 1; seq <= 2; ++seq) {
    port.write(odometry(seq));
    EXPECT_NO_THROW(pusher.push());
    EXPECT_FALSE(port.isNew());
  }
  EXPECT_TRUE(pusher.getTypedObject()->_is_equivalent(peer.in()));
  if (GetParam().countsCalls) {
    EXPECT_EQ(keep->servant().calls(), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PushConsumerFailure,
    ::testing::Values(FailedPushRow{"PeerWentAway",
                                    [](std::unique_ptr<InPeer>& keep) {
                                      keep = std::make_unique<InPeer>(new RecordingInPort);
                                      RTC::InPortAny_ptr ref = RTC::InPortAny::_duplicate(keep->ref());
                                      keep->goAway();
                                      return ref;
                                    },
                                    false},
                      FailedPushRow{"PeerRaises",
                                    [](std::unique_ptr<InPeer>& keep) {
                                      keep = std::make_unique<InPeer>(new RecordingInPort);
                                      keep->servant().raiseOnPut();
                                      return RTC::InPortAny::_duplicate(keep->ref());
                                    },
                                    true},
                      FailedPushRow{"Unreachable",
                                    [](std::unique_ptr<InPeer>&) { return unreachable<RTC::InPortAny>(); },
                                    false}),
    RowName());

TEST_F(PushTransport, CloneReachesTheSamePeerAndOutlivesItsSource) {
  auto source = std::make_unique<Consumer>(port);
  ASSERT_TRUE(source->subscribeInterface(pushTo(first.ref()).list()));
  std::unique_ptr<RTC::InPortConsumer> clone(source->clone());
  auto* typed = dynamic_cast<Consumer*>(clone.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_TRUE(CORBA::is_nil(typed->getObject()));

  ASSERT_EQ(pushedTo(*typed, 8), 1);
  // Independent: a later subscription of the source does not move the clone.
  ASSERT_TRUE(source->subscribeInterface(pushTo(second.ref()).list()));
  EXPECT_EQ(pushedTo(*typed, 9), 1);
  EXPECT_EQ(pushedTo(*source, 10), 2);

  source.reset();
  EXPECT_EQ(pushedTo(*typed, 11), 1);
}

}  // namespace
