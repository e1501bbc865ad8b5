// The in-port's transport: the provider that peers put() samples into, and the consumer that
// pulls from a peer's out-port.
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
#include "port/InPortCorbaProvider.h"
#include "port/OutPortCorbaConsumer.h"

namespace {

using namespace transporttest;
using Consumer = RTC::OutPortCorbaConsumer<RTC::TimedOdometry>;

// The in-port holds a sample that its owner has read already, so that whatever a case writes shows
// up as new.
class InPortTransport : public PortWithProvider<InSide> {
 protected:
  InPortTransport() {
    port.write(odometry(1));
    port.read();
  }

  // The provider's reference as a connector receives it.
  RTC::InPortAny_var publishedRef() {
    Props props;
    props.str("dataport.interface_type", "CORBA_Any");
    provider->publishInterface(props.list());
    return publishedReference<RTC::InPortAny>(props.list(), "dataport.corba_any.inport_ref");
  }

  void expectUnchanged() {
    EXPECT_FALSE(port.isNew());
    EXPECT_TRUE(sameOdometry(port.getRef(), odometry(1)));
  }
  void expectNew(const RTC::TimedOdometry& sample) {
    EXPECT_TRUE(port.isNew());
    EXPECT_TRUE(sameOdometry(port.getRef(), sample));
  }
};

struct PublishRow {
  const char* name;
  std::function<void(Props&)> interfaceType;  // adds the connector's interface type, if any
  bool published;
};

void PrintTo(const PublishRow& row, std::ostream* os) { *os << row.name; }

class InProviderPublish : public InPortTransport, public ::testing::WithParamInterface<PublishRow> {};

// The connector's own entries stay in front; a matching one gets the reference appended last.
TEST_P(InProviderPublish, AppendsTheReferenceOnlyForCorbaAny) {
  Props props;
  props.str("dataport.dataflow_type", "Push");
  GetParam().interfaceType(props);
  const SDOPackage::NVList before = props.list();

  provider->publishInterface(props.list());

  const CORBA::ULong added = props.list().length() - before.length();
  ASSERT_EQ(added, GetParam().published ? 1U : 0U);
  for (CORBA::ULong i = 0; i < before.length(); ++i) {
    EXPECT_STREQ(props.list()[i].name.in(), before[i].name.in());
  }
  if (GetParam().published) {
    EXPECT_STREQ(props.list()[before.length()].name.in(), "dataport.corba_any.inport_ref");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InProviderPublish,
    ::testing::Values(
        PublishRow{"CorbaAny", [](Props& p) { p.str("dataport.interface_type", "CORBA_Any"); }, true},
        PublishRow{"Absent", [](Props&) {}, false},
        PublishRow{"OtherCase", [](Props& p) { p.str("dataport.interface_type", "corba_any"); }, false},
        PublishRow{"OtherType", [](Props& p) { p.str("dataport.interface_type", "shared_memory"); }, false},
        PublishRow{"NotAString", [](Props& p) { p.lng("dataport.interface_type", 1); }, false}),
    RowName());

struct PutRow {
  const char* name;
  std::function<CORBA::Any()> data;
  bool stored;
};

void PrintTo(const PutRow& row, std::ostream* os) { *os << row.name; }

class InProviderPut : public InPortTransport, public ::testing::WithParamInterface<PutRow> {};

// Through the ORB, as a peer calls it: only an odometry sample is stored, and only a stored one
// counts as received (what the provider reports to its port); anything else counts as refused and
// gets a normal reply.
TEST_P(InProviderPut, StoresOnlyAnOdometrySample) {
  RTC::InPortAny_var ref = publishedRef();
  ASSERT_FALSE(CORBA::is_nil(ref.in()));

  EXPECT_NO_THROW(ref->put(GetParam().data()));

  if (GetParam().stored) {
    expectNew(odometry(7));
  } else {
    expectUnchanged();
  }
  EXPECT_EQ(provider->receivedCount(), GetParam().stored ? 1u : 0u);
  EXPECT_EQ(provider->refusedCount(), GetParam().stored ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, InProviderPut,
                         ::testing::Values(PutRow{"Odometry", [] { return anyOf(odometry(7)); }, true},
                                           PutRow{"Velocity",
                                                  [] {
                                                    RTC::TimedVelocity velocity{};
                                                    velocity.v = 7.0;
                                                    CORBA::Any any;
                                                    any <<= velocity;
                                                    return any;
                                                  },
                                                  false},
                                           PutRow{"Long",
                                                  [] {
                                                    CORBA::Any any;
                                                    any <<= CORBA::Long(7);
                                                    return any;
                                                  },
                                                  false},
                                           PutRow{"Empty", [] { return CORBA::Any(); }, false}),
                         RowName());

// Several peers at once while the owner reads: every sample the owner sees is one whole write.
TEST_F(InPortTransport, ConcurrentPutsLandWhole) {
  RTC::InPortAny_var ref = publishedRef();
  ASSERT_FALSE(CORBA::is_nil(ref.in()));
  std::atomic<bool> torn{false};
  std::vector<std::thread> peers;
  for (std::uint32_t t = 0; t < 3; ++t) {
    peers.emplace_back([&ref, t] {
      for (std::uint32_t i = 0; i < 300; ++i) ref->put(anyOf(odometry(1000 * (t + 1) + i)));
    });
  }
  for (int i = 0; i < 600; ++i) {
    if (!isWhole(port.read())) torn = true;
  }
  for (std::thread& peer : peers) peer.join();
  EXPECT_FALSE(torn.load());
  EXPECT_TRUE(isWhole(port.read()));
}

// ---- the pulling consumer ----

// A consumer subscribed to a first peer, and a second peer to switch to; both reply with samples
// of their own, so the sample a pull writes tells which peer it reached. The peers are public for
// the rows of the tables below.
class PullTransport : public InPortTransport {
 public:
  static Props outportRef(RTC::OutPortAny_ptr peer) {
    Props props;
    props.ref("dataport.corba_any.outport_ref", peer);
    return props;
  }

  OutPeer first{new ScriptedOutPort(anyOf(odometry(11)))};
  OutPeer second{new ScriptedOutPort(anyOf(odometry(22)))};
  InPeer otherInterface{new RecordingInPort};

 protected:
  PullTransport() { EXPECT_TRUE(consumer.subscribeInterface(outportRef(first.ref()).list())); }

  // Which peer a pull reaches: 1, 2, or 0 when it writes nothing.
  int pulledFrom() {
    port.read();
    const int before1 = first.servant().calls();
    const int before2 = second.servant().calls();
    EXPECT_NO_THROW(consumer.pull());
    const bool wrote = port.isNew();
    const RTC::TimedOdometry got = port.getRef();
    if (first.servant().calls() > before1 && wrote && sameOdometry(got, odometry(11))) return 1;
    if (second.servant().calls() > before2 && wrote && sameOdometry(got, odometry(22))) return 2;
    EXPECT_FALSE(wrote) << "a pull that reached no known peer wrote " << describe(got);
    return 0;
  }

  Consumer consumer{port};
};

constexpr const char* kOutportRef = "dataport.corba_any.outport_ref";

class PullConsumerSubscribe : public PullTransport, public ::testing::WithParamInterface<ConsumerRow> {};

TEST_P(PullConsumerSubscribe, TakesALiveReferenceOfItsInterfaceOnly) {
  ASSERT_EQ(pulledFrom(), 1);
  const Props props = offered<RTC::OutPortAny>(GetParam().offered, *this);
  EXPECT_EQ(consumer.subscribeInterface(props.list()), GetParam().accepted);
  EXPECT_EQ(pulledFrom(), GetParam().reached);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PullConsumerSubscribe,
    ::testing::Values(
        ConsumerRow{
            "MissingKey", {nullptr, "dataport.corba_any.inport_ref", Offer::OtherInterface}, false, 1},
        ConsumerRow{"StringValue", {nullptr, kOutportRef, Offer::Text}, false, 1},
        // Refused, as a push connector's nil peer is: the first peer stays.
        ConsumerRow{"NilReference", {nullptr, kOutportRef, Offer::NilReference}, false, 1},
        ConsumerRow{"LivePeer", {nullptr, kOutportRef, Offer::SecondPeer}, true, 2},
        // The data-flow type is not this consumer's business.
        ConsumerRow{"LivePeerOnAPushConnector", {"Push", kOutportRef, Offer::SecondPeer}, true, 2},
        // It does not narrow, so the connection is refused; the holder has let the first peer go.
        ConsumerRow{"OtherInterface", {nullptr, kOutportRef, Offer::OtherInterface}, false, 0}),
    RowName());

class PullConsumerUnsubscribe : public PullTransport, public ::testing::WithParamInterface<ConsumerRow> {};

TEST_P(PullConsumerUnsubscribe, DropsThePeerOnlyWhenNamed) {
  consumer.unsubscribeInterface(offered<RTC::OutPortAny>(GetParam().offered, *this).list());
  EXPECT_EQ(CORBA::is_nil(consumer.getObject()), GetParam().accepted);
  EXPECT_EQ(pulledFrom(), GetParam().reached);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PullConsumerUnsubscribe,
    ::testing::Values(ConsumerRow{"MissingKey", {nullptr, nullptr, Offer::FirstPeer}, false, 1},
                      ConsumerRow{"StringValue", {nullptr, kOutportRef, Offer::Text}, false, 1},
                      ConsumerRow{"NilReference", {nullptr, kOutportRef, Offer::NilReference}, false, 1},
                      ConsumerRow{"OtherPeer", {nullptr, kOutportRef, Offer::SecondPeer}, false, 1},
                      // Another reference to the same object, as a connector profile carries it back.
                      ConsumerRow{"SamePeer", {nullptr, kOutportRef, Offer::CopyOfFirstPeer}, true, 0}),
    RowName());

void subscribeTo(Consumer& consumer, RTC::OutPortAny_ptr peer) {
  ASSERT_TRUE(consumer.subscribeInterface(PullTransport::outportRef(peer).list()));
}

using OutPeers = std::vector<std::unique_ptr<OutPeer>>;

OutPeer& addPeer(OutPeers& peers, ScriptedOutPort* servant) {
  peers.push_back(std::make_unique<OutPeer>(servant));
  return *peers.back();
}

struct FailedPullRow {
  const char* name;
  // Subscribes the consumer to a peer that cannot deliver an odometry sample, or leaves it alone.
  // Peers that are still there go into the list and must be asked exactly once.
  std::function<void(Consumer&, OutPeers&)> arrange;
};

void PrintTo(const FailedPullRow& row, std::ostream* os) { *os << row.name; }

class PullConsumerFailure : public InPortTransport, public ::testing::WithParamInterface<FailedPullRow> {};

TEST_P(PullConsumerFailure, WritesNothingAndRaisesNothing) {
  Consumer consumer(port);
  OutPeers peers;
  GetParam().arrange(consumer, peers);
  EXPECT_NO_THROW(consumer.pull());
  expectUnchanged();
  for (const auto& peer : peers) {
    EXPECT_EQ(peer->servant().calls(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PullConsumerFailure,
    ::testing::Values(FailedPullRow{"NeverSubscribed", [](Consumer&, OutPeers&) {}},
                      FailedPullRow{"PeerSendsVelocity",
                                    [](Consumer& c, OutPeers& peers) {
                                      RTC::TimedVelocity velocity{};
                                      CORBA::Any any;
                                      any <<= velocity;
                                      subscribeTo(c, addPeer(peers, new ScriptedOutPort(any)).ref());
                                    }},
                      FailedPullRow{"PeerSendsNothing",
                                    [](Consumer& c, OutPeers& peers) {
                                      subscribeTo(c, addPeer(peers, new ScriptedOutPort()).ref());
                                    }},
                      FailedPullRow{"PeerRaises",
                                    [](Consumer& c, OutPeers& peers) {
                                      OutPeer& peer = addPeer(peers, new ScriptedOutPort(anyOf(odometry(9))));
                                      peer.servant().raiseOnGet();
                                      subscribeTo(c, peer.ref());
                                    }},
                      FailedPullRow{"PeerWentAway",
                                    [](Consumer& c, OutPeers&) {
                                      OutPeer peer(new ScriptedOutPort(anyOf(odometry(9))));
                                      subscribeTo(c, peer.ref());
                                    }},
                      FailedPullRow{"Unreachable",
                                    [](Consumer& c, OutPeers&) {
                                      RTC::OutPortAny_var gone = unreachable<RTC::OutPortAny>();
                                      subscribeTo(c, gone.in());
                                      // Narrowed, so the pull does call out, and fails as a dead
                                      // endpoint does.
                                      ASSERT_FALSE(CORBA::is_nil(c.getTypedObject()));
                                      EXPECT_THROW(CORBA::Any_var reply = c.getTypedObject()->get(),
                                                   CORBA::TRANSIENT);
                                    }}),
    RowName());

}  // namespace
