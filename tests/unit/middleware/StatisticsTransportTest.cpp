// The counters that the CORBA consumers, providers and port objects keep, against peers in this
// process that accept, raise, vanish, freeze or lose their connection mid-call.
#include "idl/MyDataType.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "middleware/base/NVUtil.h"
#include "middleware/statistics/ConnectorStatistics.h"
#include "port/DataOutPort.h"
#include "port/InPort.h"
#include "port/InPortCorbaConsumer.h"
#include "port/InPortCorbaProvider.h"
#include "port/OutPort.h"
#include "port/OutPortCorbaConsumer.h"
#include "port/OutPortCorbaProvider.h"
#include "support/LoopbackRelay.h"
#include "system/LocalComponent.h"
#include "unit/port/TransportPeers.h"

namespace {

using namespace std::chrono_literals;
using namespace transporttest;
using Odometry = RTC::TimedOdometry;

// Upper bound for the waits in these tests. It must stay well above the 200 ms call timeout of the
// Frozen rows, so that a blocked peer is still blocked when its caller gives up.
constexpr auto kDeadline = 10s;

// What a peer does when called. Block holds the call until release() (or a deadline, so that a
// test that goes wrong ends): a frozen peer.
class Script {
 public:
  // Script itself acts on Block alone. Raise and WrongType are handed back to the servant, which
  // turns them into an exception or a reply of another type.
  enum Mode { Accept, Raise, Block, WrongType };

  explicit Script(Mode mode) : mode_(mode) {}

  // Returns how the call is to end; blocks first in Block mode.
  Mode enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before the wait, so waitForEntered() can see a call that is still blocked.
    ++entered_;
    ++active_;
    // One condition variable serves three different predicates (entered, released, drained), so
    // each change has to wake all waiters and let them recheck their own.
    changed_.notify_all();
    // released_ is not set back, so after releaseAndDrain() a later call in Block mode passes
    // straight through. If the deadline ends the wait instead, the call still returns its mode as
    // usual.
    if (mode_ == Block) changed_.wait_for(lock, kDeadline, [this] { return released_; });
    return mode_;
  }
  // Pairs with enter(). The servants call it before they throw or build a reply, so active_ drops
  // on the raising path as well.
  void leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
    changed_.notify_all();
  }
  // Returns false when the deadline passes first. The predicate is checked before waiting, so a
  // call that entered earlier is not missed.
  bool waitForEntered(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return entered_ >= count; });
  }
  // Lets blocked calls go and waits until none runs any more.
  void releaseAndDrain() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
    // Waiting gives up the mutex, which the blocked calls need to get out of enter() and through
    // leave(). Holding it here would keep active_ from reaching 0.
    changed_.wait_for(lock, kDeadline, [this] { return active_ == 0; });
  }
  int entered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }

 private:
  const Mode mode_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  int active_ = 0;
  bool released_ = false;
};

// Push-side peer. It ignores the payload, and it keeps a reference to the Script, which therefore
// has to outlive the servant.
class ScriptedIn : public POA_RTC::InPortAny {
 public:
  explicit ScriptedIn(Script& script) : script_(script) {}
  void put(const CORBA::Any&) override {
    const Script::Mode mode = script_.enter();
    script_.leave();
    // A system exception travels back to the caller in place of the reply. The consumer is
    // expected to file it under FAILURE_OTHER, with the exception's name in the reason.
    if (mode == Script::Raise) throw CORBA::BAD_PARAM();
  }

 private:
  Script& script_;
};

// Pull-side peer, with the same lifetime rule for its Script as ScriptedIn.
class ScriptedOut : public POA_RTC::OutPortAny {
 public:
  explicit ScriptedOut(Script& script) : script_(script) {}
  CORBA::Any* get() override {
    const Script::Mode mode = script_.enter();
    script_.leave();
    // Thrown before the reply is allocated, so there is nothing to free on this path.
    if (mode == Script::Raise) throw CORBA::BAD_PARAM();
    auto* reply = new CORBA::Any;
    // The call itself succeeds here. The failure arises when the consumer tries to extract
    // odometry from an Any that holds a string, which is why such a call still counts in the
    // latency figures.
    if (mode == Script::WrongType) {
      *reply <<= "not odometry";
    } else {
      *reply <<= odometry(7);
    }
    // Ownership of the Any passes to the caller, as the CORBA C++ mapping requires for a returned
    // Any.
    return reply;
  }

 private:
  Script& script_;
};

// ---- consumers ----------------------------------------------------------------------------------

enum class Direction { Push, Pull };
// Frozen and CutMidCall both block behind a relay and differ in how the call ends: by the client's
// timeout, or by the relay being destroyed. Gone is deactivated after the subscription, while
// Unreachable is subscribed as it is.
enum class Peer { Healthy, Raising, Gone, Unreachable, Frozen, CutMidCall, WrongInterface, WrongType };

// One scenario and its expected outcome. All sends of a row are expected to end the same way, so
// calls is also the expected count of successes or of failures of this kind.
struct ConsumerRow {
  const char* name;
  Direction direction;
  Peer peer;
  int calls;
  RTC::FailureKind kind;  // FAILURE_NONE: every call succeeds
  const char* reason;     // a part of the health's reason
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name instead of its raw
// bytes.
void PrintTo(const ConsumerRow& row, std::ostream* os) { *os << row.name; }

// Holds a consumer for both directions, but a row subscribes and drives just the one that matches
// its direction. The helpers hide that choice, so the same test body serves push and pull.
class ConsumerCounters : public ::testing::TestWithParam<ConsumerRow> {
 protected:
  void SetUp() override {
    const ConsumerRow& row = GetParam();
    // Made before the peers, because both servants keep a reference to it.
    script_ =
        std::make_unique<Script>(row.peer == Peer::Raising     ? Script::Raise
                                 : row.peer == Peer::WrongType ? Script::WrongType
                                 : row.peer == Peer::Frozen || row.peer == Peer::CutMidCall ? Script::Block
                                                                                            : Script::Accept);
    // Both peers are created whatever the direction, since the WrongInterface rows need the one
    // from the opposite side.
    inPeer_ = std::make_unique<Activated<ScriptedIn, RTC::InPortAny>>(new ScriptedIn(*script_));
    outPeer_ = std::make_unique<Activated<ScriptedOut, RTC::OutPortAny>>(new ScriptedOut(*script_));
    const bool push = row.direction == Direction::Push;
    // A _var releases what it holds. The references borrowed from the peers are therefore
    // duplicated before they are assigned to it.
    CORBA::Object_var ref;
    switch (row.peer) {
      case Peer::Unreachable:
        // The two interfaces' pointer types are unrelated, so both branches are cast to the common
        // Object type for the conditional to compile.
        ref = push ? CORBA::Object_ptr(unreachable<RTC::InPortAny>())
                   : CORBA::Object_ptr(unreachable<RTC::OutPortAny>());
        break;
      case Peer::Frozen:
      case Peer::CutMidCall:
        // The relay stands between the consumer and the real peer. The connection can thus be
        // dropped while the servant itself stays alive inside its call.
        relay_ = std::make_unique<vantrel_test::LoopbackRelay>(vantrel_test::endpointOf(direct()).port);
        ref = vantrel_test::throughRelay(direct(), *relay_);
        break;
      case Peer::WrongInterface:
        // Crossed on purpose: a push row gets the out-port peer and a pull row gets the in-port
        // peer.
        ref = CORBA::Object::_duplicate(push ? static_cast<CORBA::Object_ptr>(outPeer_->ref())
                                             : static_cast<CORBA::Object_ptr>(inPeer_->ref()));
        break;
      default:
        ref = CORBA::Object::_duplicate(direct());
        break;
    }
    subscribe(ref.in(), row.peer != Peer::WrongInterface);
    // Has to follow subscribe(), so that the consumer takes a live object and the later calls are
    // what find it gone.
    if (row.peer == Peer::Gone) (push ? inPeer_->goAway() : outPeer_->goAway());
    if (row.peer == Peer::Frozen) {
      // Bounds the calls on the consumer's own reference; other references keep the ORB's bound.
      omniORB::setClientCallTimeout(typedPeer(), 200);
    }
  }

  void TearDown() override {
    // The order matters. Blocked servants are let go first, then the cutter is joined, and relay_
    // is touched last because the cutter thread resets that same pointer. Joining is also required
    // because destroying a joinable std::thread terminates the process.
    script_->releaseAndDrain();
    if (cutter_.joinable()) cutter_.join();
    relay_.reset();
  }

  // The peer that matches the row's direction, addressed without the relay.
  CORBA::Object_ptr direct() const {
    return GetParam().direction == Direction::Push ? static_cast<CORBA::Object_ptr>(inPeer_->ref())
                                                   : static_cast<CORBA::Object_ptr>(outPeer_->ref());
  }
  // The reference the consumer itself makes its calls on. A timeout set on another reference to
  // the same object would not affect them.
  CORBA::Object_ptr typedPeer() {
    return GetParam().direction == Direction::Push ? static_cast<CORBA::Object_ptr>(pusher_.getTypedObject())
                                                   : static_cast<CORBA::Object_ptr>(puller_.getTypedObject());
  }

  // Both consumers refuse an object of the other interface (expectTaken false); its pushes and
  // pulls then count as "no peer".
  void subscribe(CORBA::Object_ptr ref, bool expectTaken = true) {
    Props props;
    if (GetParam().direction == Direction::Push) {
      props.str("dataport.dataflow_type", "Push").ref("dataport.corba_any.inport_ref", ref);
      ASSERT_EQ(pusher_.subscribeInterface(props.list()), expectTaken);
      // Attached even when the object was refused, so that "no peer" failures are counted. Every
      // subscription gets the same stats_, which lets the counts carry over when the test
      // subscribes a second time.
      pusher_.setStatistics(&stats_);
    } else {
      props.str("dataport.dataflow_type", "Pull").ref("dataport.corba_any.outport_ref", ref);
      ASSERT_EQ(puller_.subscribeInterface(props.list()), expectTaken);
      puller_.setStatistics(&stats_);
    }
  }

  // One send: a write and a push, or a pull.
  void call(std::uint32_t seq) {
    // Results are ignored, because the tests judge the outcome by the counters. A push needs a
    // fresh write first, as a push with nothing unread counts as skipped.
    if (GetParam().direction == Direction::Push) {
      outport_.write(odometry(seq));
      pusher_.push();
    } else {
      puller_.pull();
    }
  }

  RTC::ConnectorStats snapshot() const {
    RTC::ConnectorStats out;
    stats_.snapshot(RTC::ClockReading::now(), out);
    return out;
  }

  // Picks the counter of one kind. FAILURE_NONE falls through to the default and gives the total
  // over the four kinds.
  static std::uint64_t failedOf(const RTC::ConnectorStats& s, RTC::FailureKind kind) {
    switch (kind) {
      case RTC::FAILURE_TIMEOUT:
        return s.failed.timeout;
      case RTC::FAILURE_TRANSIENT:
        return s.failed.transient;
      case RTC::FAILURE_COMM_FAILURE:
        return s.failed.comm_failure;
      case RTC::FAILURE_OTHER:
        return s.failed.other;
      default:
        return s.failed.timeout + s.failed.transient + s.failed.comm_failure + s.failed.other;
    }
  }

  std::unique_ptr<Script> script_;
  std::unique_ptr<Activated<ScriptedIn, RTC::InPortAny>> inPeer_;
  std::unique_ptr<Activated<ScriptedOut, RTC::OutPortAny>> outPeer_;
  std::unique_ptr<vantrel_test::LoopbackRelay> relay_;
  // Started in the CutMidCall rows alone; in the others it stays non-joinable and TearDown()
  // passes over it.
  std::thread cutter_;

  Odometry outValue{};
  Odometry inValue{};
  // Members are initialised in declaration order: the ports take the values above them, and the
  // consumers below take the ports.
  RTC::OutPort<Odometry, RTC::RingBuffer> outport_{"Out", outValue, 8};
  RTC::InPort<Odometry, RTC::RingBuffer> inport_{"In", inValue, 8};
  RTC::InPortCorbaConsumer<Odometry> pusher_{outport_};
  RTC::OutPortCorbaConsumer<Odometry> puller_{inport_};
  RTC::ConnectorStatistics stats_;
};

// A known sequence (`calls` sends, then for push two sends with nothing new) gives exactly the
// counts and health it should; a later send to a healthy peer ends the failing run but keeps the
// counts and the last error.
TEST_P(ConsumerCounters, KnownSequenceGivesExactCountsAndHealth) {
  const ConsumerRow& row = GetParam();
  const bool push = row.direction == Direction::Push;
  if (row.peer == Peer::CutMidCall) {
    // Drops the connection while the call waits for its reply, as a peer killed mid-call does.
    cutter_ = std::thread([this] {
      if (script_->waitForEntered(1)) relay_.reset();
    });
  }
  for (int i = 0; i < row.calls; ++i) call(static_cast<std::uint32_t>(i + 1));
  if (push) {
    pusher_.push();  // nothing unread: skipped, no call
    pusher_.push();
  }

  const RTC::ConnectorStats s = snapshot();
  const bool healthy = row.kind == RTC::FAILURE_NONE;
  const bool timed = row.peer != Peer::WrongInterface;  // without a peer no call is made
  const auto calls = static_cast<std::uint64_t>(row.calls);
  EXPECT_EQ(s.sent, healthy ? calls : 0u);
  // Holds for failing rows too: a sample whose push failed is no longer unread. PushRaising makes
  // 3 writes and 3 failed pushes, and its 2 extra pushes then find nothing and are skipped.
  EXPECT_EQ(s.skipped, push ? 2u : 0u);
  EXPECT_EQ(failedOf(s, RTC::FAILURE_NONE), healthy ? 0u : calls);
  if (!healthy) {
    // Together with the total above, this shows that no other kind was counted: if all 3 failures
    // are of this kind and the total is 3, the rest are 0.
    EXPECT_EQ(failedOf(s, row.kind), calls);
  }
  // Failed calls are timed as well. PushRaising expects 3 latencies, while PushWrongInterface
  // expects 0 although it counts 2 failures.
  EXPECT_EQ(s.latency.count, timed ? calls : 0u);
  EXPECT_EQ(s.health.state, healthy ? RTC::CONNECTOR_FLOWING : RTC::CONNECTOR_FAILING);
  // Skips neither lengthen nor end a failing run: after 3 failures and 2 skips the count is still
  // 3.
  EXPECT_EQ(s.health.consecutive_failures, healthy ? 0u : calls);
  EXPECT_EQ(s.health.last_error, row.kind);
  EXPECT_NE(std::string(s.health.reason.in()).find(row.reason), std::string::npos) << s.health.reason.in();
  if (healthy) {
    EXPECT_NE(s.last_sent_steady_ns, 0);
    // Checked for healthy rows alone, since in others, such as Unreachable, the calls do not get
    // as far as this script.
    EXPECT_EQ(script_->entered(), row.calls);  // the peer's own view
  } else {
    // Stays 0 until a first send succeeds; failures do not set it.
    EXPECT_EQ(s.last_sent_steady_ns, 0);
    EXPECT_NE(s.health.since_wall_ns, 0);
  }

  // A separate script, so that its entered() counts the recovery call and nothing from the row's
  // own peer. It is declared before the servants that refer to it.
  Script fine(Script::Accept);
  Activated<ScriptedIn, RTC::InPortAny> goodIn(new ScriptedIn(fine));
  Activated<ScriptedOut, RTC::OutPortAny> goodOut(new ScriptedOut(fine));
  // Replaces the peer on the same consumer and keeps the same statistics, so the next snapshot
  // continues from s.
  subscribe(push ? static_cast<CORBA::Object_ptr>(goodIn.ref())
                 : static_cast<CORBA::Object_ptr>(goodOut.ref()));
  call(100);
  const RTC::ConnectorStats after = snapshot();
  EXPECT_EQ(fine.entered(), 1);
  EXPECT_EQ(after.sent, s.sent + 1);
  EXPECT_EQ(failedOf(after, RTC::FAILURE_NONE), failedOf(s, RTC::FAILURE_NONE));
  EXPECT_EQ(after.health.state, RTC::CONNECTOR_FLOWING);
  EXPECT_EQ(after.health.consecutive_failures, 0u);
  // The last error outlives the recovery. After PushFrozen the state is FLOWING with 0 consecutive
  // failures, yet last_error is still FAILURE_TIMEOUT.
  EXPECT_EQ(after.health.last_error, row.kind);
}

// WrongType has a Pull row alone, because put() returns no data whose type could be wrong. The
// CutMidCall rows make a single call, since the relay is gone after the first.
INSTANTIATE_TEST_SUITE_P(
    Statistics, ConsumerCounters,
    ::testing::Values(
        ConsumerRow{"PushHealthy", Direction::Push, Peer::Healthy, 3, RTC::FAILURE_NONE, ""},
        ConsumerRow{"PushRaising", Direction::Push, Peer::Raising, 3, RTC::FAILURE_OTHER, "BAD_PARAM"},
        ConsumerRow{"PushGone", Direction::Push, Peer::Gone, 3, RTC::FAILURE_OTHER, "OBJECT_NOT_EXIST"},
        ConsumerRow{"PushUnreachable", Direction::Push, Peer::Unreachable, 3, RTC::FAILURE_TRANSIENT,
                    "TRANSIENT"},
        ConsumerRow{"PushFrozen", Direction::Push, Peer::Frozen, 2, RTC::FAILURE_TIMEOUT, "TIMEOUT"},
        ConsumerRow{"PushCutMidCall", Direction::Push, Peer::CutMidCall, 1, RTC::FAILURE_COMM_FAILURE,
                    "COMM_FAILURE"},
        ConsumerRow{"PushWrongInterface", Direction::Push, Peer::WrongInterface, 2, RTC::FAILURE_OTHER,
                    "no peer"},
        ConsumerRow{"PullHealthy", Direction::Pull, Peer::Healthy, 3, RTC::FAILURE_NONE, ""},
        ConsumerRow{"PullRaising", Direction::Pull, Peer::Raising, 3, RTC::FAILURE_OTHER, "BAD_PARAM"},
        ConsumerRow{"PullGone", Direction::Pull, Peer::Gone, 3, RTC::FAILURE_OTHER, "OBJECT_NOT_EXIST"},
        ConsumerRow{"PullUnreachable", Direction::Pull, Peer::Unreachable, 3, RTC::FAILURE_TRANSIENT,
                    "TRANSIENT"},
        ConsumerRow{"PullFrozen", Direction::Pull, Peer::Frozen, 2, RTC::FAILURE_TIMEOUT, "TIMEOUT"},
        ConsumerRow{"PullCutMidCall", Direction::Pull, Peer::CutMidCall, 1, RTC::FAILURE_COMM_FAILURE,
                    "COMM_FAILURE"},
        ConsumerRow{"PullWrongInterface", Direction::Pull, Peer::WrongInterface, 2, RTC::FAILURE_OTHER,
                    "no peer"},
        ConsumerRow{"PullWrongType", Direction::Pull, Peer::WrongType, 2, RTC::FAILURE_OTHER, "data type"}),
    RowName());

// A publisher's consumer is a clone of the port's; the clone must not record into whatever the
// original was given.
TEST(ConsumerClone, StartsWithoutStatistics) {
  Odometry value{};
  RTC::OutPort<Odometry, RTC::RingBuffer> port{"Out", value, 8};
  RTC::InPortCorbaConsumer<Odometry> original(port);
  RTC::ConnectorStatistics stats;
  original.setStatistics(&stats);
  // clone() returns a plain pointer that the caller has to delete, hence the unique_ptr.
  std::unique_ptr<RTC::InPortConsumer> clone(original.clone());
  clone->push();  // nothing unread: a skip, were it counted
  EXPECT_EQ(stats.skipped(), 0u);
  // The control: the same empty push on the original does count. Without it, the 0 above could
  // just mean that empty pushes are not counted at all.
  original.push();
  EXPECT_EQ(stats.skipped(), 1u);
}

// ---- providers ----------------------------------------------------------------------------------

TEST(ProviderCounters, InPortCountsStoredAndRefusedPutsOutPortCountsGets) {
  Odometry inValue{};
  RTC::InPort<Odometry, RTC::RingBuffer> inport{"In", inValue, 8};
  // The providers are called directly as C++ objects here, so the counts come from put() and get()
  // themselves, with no consumer involved.
  ProviderPtr<RTC::InPortCorbaProvider<Odometry>> in{new RTC::InPortCorbaProvider<Odometry>(inport)};
  Odometry outValue{};
  RTC::OutPort<Odometry, RTC::RingBuffer> outport{"Out", outValue, 8};
  ProviderPtr<RTC::OutPortCorbaProvider<Odometry>> out{new RTC::OutPortCorbaProvider<Odometry>(outport)};

  EXPECT_EQ(in->lastReceivedSteadyNs(), 0);
  for (std::uint32_t i = 1; i <= 3; ++i) in->put(anyOf(odometry(i)));
  CORBA::Any text;
  text <<= "not odometry";
  in->put(text);
  // An Any with no value is refused just like one of the wrong type. These two make up the refused
  // count of 2, and neither adds to the 3 received.
  in->put(CORBA::Any());
  EXPECT_EQ(in->receivedCount(), 3u);
  EXPECT_EQ(in->refusedCount(), 2u);
  EXPECT_NE(in->lastReceivedSteadyNs(), 0);

  // Nothing was ever written to this out-port, yet each get counts as served. The caller owns the
  // returned Any and deletes it.
  for (int i = 0; i < 4; ++i) delete out->get();
  EXPECT_EQ(out->servedCount(), 4u);
  EXPECT_NE(out->lastServedSteadyNs(), 0);
}

// ---- one out-port, a push connector and a pulling peer -------------------------------------------

// A push peer that records the sequence number of each sample and, while closed, holds the call.
class GatedRecorder : public POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any& data) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait_for(lock, kDeadline, [this] { return open_; });
    const Odometry* sample = nullptr;
    if (data >>= sample) received_.push_back(sample->tm.sec);
    changed_.notify_all();
  }
  void setOpen(bool open) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  bool waitForEntered(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return entered_ >= n; });
  }
  bool waitForReceived(std::uint32_t sequence) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline,
                             [&] { return !received_.empty() && received_.back() == sequence; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int entered_ = 0;
  std::vector<std::uint32_t> received_;
};

// A connector of `port` alone, of the given data-flow type.
RTC::ConnectorProfile connectorOf(RTC::DataOutPort& port, const char* name, const char* flow) {
  RTC::ConnectorProfile profile;
  profile.name = name;
  profile.connector_id = "";
  profile.ports.length(1);
  profile.ports[0] = RTC::Port::_duplicate(port.getPortRef());
  NVUtil::appendString(profile.properties, "dataport.interface_type", "CORBA_Any");
  NVUtil::appendString(profile.properties, "dataport.dataflow_type", flow);
  return profile;
}

// One push (New) connector and one pulling peer read the same out-port. Each get is new (taken
// before the push connector), taken by the push connector first (both peers got it), or a repeat;
// the parts add up to what was served, and the push connector's taken_by_other is the new ones.
TEST(OutPortCounters, APushConnectorAndAPullingPeerOfOnePortAddUp) {
  Odometry value{};
  RTC::OutPort<Odometry, RTC::RingBuffer> typed{"Out", value, 8};
  RTC::DataOutPort port("Out", typed);
  Activated<GatedRecorder, RTC::InPortAny> pushPeer(new GatedRecorder);
  RTC::ConnectorProfile push = connectorOf(port, "push", "Push");
  NVUtil::appendString(push.properties, "dataport.subscription_type", "New");
  CORBA::Any peerRef;
  peerRef <<= pushPeer.ref();
  NVUtil::appendAny(push.properties, "dataport.corba_any.inport_ref", peerRef);
  ASSERT_EQ(port.connect(push), RTC::RTC_OK) << NVUtil::toString(push.properties, "connect.reason");

  RTC::ConnectorProfile pull = connectorOf(port, "pull", "Pull");
  ASSERT_EQ(port.connect(pull), RTC::RTC_OK);
  const CORBA::Long at = NVUtil::find_index(pull.properties, "dataport.corba_any.outport_ref");
  ASSERT_GE(at, 0);
  CORBA::Object_var object;
  ASSERT_TRUE(pull.properties[at].value >>= CORBA::Any::to_object(object.out()));
  RTC::OutPortAny_var provider = RTC::OutPortAny::_narrow(object.in());
  std::vector<std::uint32_t> pulled;
  auto pullOnce = [&] {
    CORBA::Any_var data = provider->get();
    const Odometry* sample = nullptr;
    if (data.in() >>= sample) pulled.push_back(sample->tm.sec);
  };

  typed.write(odometry(1));
  ASSERT_TRUE(pushPeer.servant().waitForReceived(1));
  pullOnce();  // 1, which the push connector took first
  pullOnce();  // 1 again
  pushPeer.servant().setOpen(false);
  typed.write(odometry(2));
  ASSERT_TRUE(pushPeer.servant().waitForEntered(2));  // the push connector holds 2 at its peer
  typed.write(odometry(3));
  pullOnce();  // 3, before the push connector comes to read it
  pushPeer.servant().setOpen(true);
  typed.write(odometry(4));
  ASSERT_TRUE(pushPeer.servant().waitForReceived(4));
  pullOnce();  // 4, which the push connector took first
  EXPECT_EQ(pulled, (std::vector<std::uint32_t>{1, 1, 3, 4}));

  // The peer has the sample before the connector has counted the call that brought it.
  RTC::PortStats stats;
  EXPECT_TRUE(vantrel_test::waitFor(
      [&] {
        stats = port.getStatistics(RTC::ClockReading::now());
        return stats.connectors.length() == 1 && stats.connectors[0].latency.count == 3;
      },
      kDeadline));
  EXPECT_EQ(stats.served, 4u);
  EXPECT_EQ(stats.served_new, 1u);
  EXPECT_EQ(stats.served_taken_by_push, 2u);
  EXPECT_EQ(stats.served_repeated, 1u);
  EXPECT_EQ(stats.served, stats.served_new + stats.served_taken_by_push + stats.served_repeated);
  ASSERT_EQ(stats.connectors.length(), 1u);
  const RTC::ConnectorStats& c = stats.connectors[0];
  EXPECT_EQ(c.written, 4u);
  EXPECT_EQ(c.sent, 3u);  // 1, 2 and 4
  EXPECT_EQ(c.taken_by_other, stats.served_new);
  EXPECT_EQ(stats.written, 4u);
  EXPECT_EQ(stats.read, c.sent + stats.served_new);
  port.deactivate();
}

// ---- port objects and the component -------------------------------------------------------------

RTC::ReturnCode_t connect(RTC::Port_ptr out, RTC::Port_ptr in, const char* name, const char* dataflow,
                          const char* subscription, RTC::ConnectorProfile& profile) {
  profile.name = name;
  profile.connector_id = "";
  profile.ports.length(2);
  // The sequence releases its references when it is destroyed, so it needs its own and not the
  // ones borrowed from the caller.
  profile.ports[0] = RTC::Port::_duplicate(out);
  profile.ports[1] = RTC::Port::_duplicate(in);
  profile.properties.length(0);
  NVUtil::appendString(profile.properties, "dataport.interface_type", "CORBA_Any");
  NVUtil::appendString(profile.properties, "dataport.dataflow_type", dataflow);
  if (subscription != nullptr)
    NVUtil::appendString(profile.properties, "dataport.subscription_type", subscription);
  // The profile is updated by the call. The tests read connector_id from it afterwards to identify
  // the connector and to disconnect it.
  return out->connect(profile);
}

// Returns a pointer into stats, or null if no port has that name. It is valid only while that
// snapshot lives and is not reassigned.
const RTC::PortStats* portNamed(const RTC::ComponentStats& stats, const std::string& name) {
  for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
    if (name == stats.ports[i].name.in()) return &stats.ports[i];
  }
  return nullptr;
}

// The component's snapshot gathers what its ports and their connectors counted: push connectors
// on the out-port that sends, pull connectors on the in-port that fetches, and the stored and
// served samples of each port.
TEST(ComponentStatistics, GathersPortsConnectorsAndTheExecutionContext) {
  vantrel_test::LocalComponent component("Stats", 2, 2);
  RTC::Port_var out0Port = component.port("Out0");
  RTC::Port_var in0Port = component.port("In0");
  RTC::Port_var out1Port = component.port("Out1");
  RTC::Port_var in1Port = component.port("In1");
  RTC::ConnectorProfile flush;
  ASSERT_EQ(connect(out0Port.in(), in0Port.in(), "flush", "Push", "Flush", flush), RTC::RTC_OK);
  RTC::ConnectorProfile pull;
  ASSERT_EQ(connect(out1Port.in(), in1Port.in(), "pull", "Pull", nullptr, pull), RTC::RTC_OK);

  // Nothing waits for these five samples to arrive. The exact counts below rely on the Flush
  // connector having pushed each one by the time write() returns.
  for (std::uint32_t i = 1; i <= 5; ++i) component.outPorts[0]->write(odometry(i));
  component.outPorts[1]->write(odometry(9));
  Odometry got{};
  // Waits for the pulled sample on In1, so at least one fetch has succeeded before the snapshot is
  // taken.
  ASSERT_TRUE(component.receive(1, got, kDeadline));

  RTC::ComponentStats stats = component.getStatistics();
  EXPECT_STREQ(stats.instance_name.in(), "Stats");
  EXPECT_NE(stats.now_wall_ns, 0);
  ASSERT_EQ(stats.ports.length(), 4u);

  const RTC::PortStats* out0 = portNamed(stats, "Stats.Out0");
  ASSERT_NE(out0, nullptr);
  EXPECT_STREQ(out0->port_type.in(), "DataOutPort");
  ASSERT_EQ(out0->connectors.length(), 1u);
  const RTC::ConnectorStats& c = out0->connectors[0];
  EXPECT_STREQ(c.connector_id.in(), flush.connector_id.in());
  EXPECT_STREQ(c.name.in(), "flush");
  EXPECT_STREQ(c.dataflow_type.in(), "Push");
  EXPECT_STREQ(c.subscription_type.in(), "Flush");
  EXPECT_EQ(c.written, 5u);
  EXPECT_EQ(c.sent, 5u);
  EXPECT_EQ(c.skipped, 0u);
  EXPECT_EQ(c.failed.timeout + c.failed.transient + c.failed.comm_failure + c.failed.other, 0u);
  EXPECT_EQ(c.latency.count, 5u);
  EXPECT_EQ(c.health.state, RTC::CONNECTOR_FLOWING);

  const RTC::PortStats* in0 = portNamed(stats, "Stats.In0");
  ASSERT_NE(in0, nullptr);
  EXPECT_STREQ(in0->port_type.in(), "DataInPort");
  EXPECT_EQ(in0->received, 5u);  // the sink's own view matches the sender's
  EXPECT_EQ(in0->refused, 0u);
  EXPECT_EQ(in0->connectors.length(), 0u);  // a push connector is counted where it sends

  const RTC::PortStats* in1 = portNamed(stats, "Stats.In1");
  ASSERT_NE(in1, nullptr);
  ASSERT_EQ(in1->connectors.length(), 1u);
  EXPECT_STREQ(in1->connectors[0].dataflow_type.in(), "Pull");
  EXPECT_STREQ(in1->connectors[0].subscription_type.in(), "");
  // Lower bounds only: the pull connector has its own thread and goes on fetching, so the exact
  // number depends on timing.
  EXPECT_GE(in1->connectors[0].sent, 1u);
  EXPECT_GE(in1->connectors[0].written, in1->connectors[0].sent);

  // Once the pull connector is gone (its thread joined) the counts stand still, and every get that
  // Out1 served was a sample that In1 stored: the port keeps what its removed connectors fetched.
  ASSERT_EQ(in1Port->disconnect(pull.connector_id.in()), RTC::RTC_OK);
  stats = component.getStatistics();
  // Looked up again because the assignment above replaced the port sequence that the earlier
  // pointers refer to.
  in1 = portNamed(stats, "Stats.In1");
  const RTC::PortStats* out1 = portNamed(stats, "Stats.Out1");
  ASSERT_NE(in1, nullptr);
  ASSERT_NE(out1, nullptr);
  EXPECT_EQ(in1->connectors.length(), 0u);
  EXPECT_GE(in1->received, 1u);
  // The equality also covers repeats. Out1 was written once but may have been fetched many times,
  // and each fetch counts on both sides.
  EXPECT_EQ(in1->received, out1->served);
  EXPECT_NE(out1->last_served_wall_ns, 0);

  const RTC::ExecutionContextStats& ec = stats.execution_context;
  EXPECT_STREQ(ec.kind.in(), "periodic");
  EXPECT_EQ(ec.rate, 1000.0);
  EXPECT_GT(ec.cycles, 0u);
  EXPECT_GT(ec.execute.count, 0u);
  // The cycle count may run ahead of the timed executions, but it must not fall behind them.
  EXPECT_LE(ec.execute.count, ec.cycles);

  // The remote operation hands out the same snapshot.
  RTC::ComponentStats_var remote = component.get_statistics();
  EXPECT_EQ(remote->ports.length(), 4u);
}

// Snapshots taken while samples flow and connectors come and go see consistent counters (TSan
// watches the rest): never more outcomes than writes on a New connector, never a count going back.
TEST(StatisticsConcurrency, SnapshotsWhileSamplesFlowAndConnectorsChange) {
  vantrel_test::LocalComponent component("Busy", 1, 1);
  RTC::Port_var out = component.port("Out0");
  RTC::Port_var in = component.port("In0");
  std::atomic<bool> done{false};
  // The reader thread tallies violations here, and the main thread checks the total once after the
  // join.
  std::atomic<int> inconsistent{0};
  std::atomic<int> snapshots{0};
  std::thread reader([&] {
    // Kept across snapshots and rounds. In0 outlives the 20 connectors, so its received count must
    // carry on growing and not restart with a new connector.
    std::uint64_t lastReceived = 0;
    while (!done.load()) {
      const RTC::ComponentStats stats = component.getStatistics();
      for (CORBA::ULong p = 0; p < stats.ports.length(); ++p) {
        const RTC::PortStats& port = stats.ports[p];
        if (std::string(port.name.in()) == "Busy.In0") {
          if (port.received < lastReceived) ++inconsistent;
          lastReceived = port.received;
        }
        for (CORBA::ULong i = 0; i < port.connectors.length(); ++i) {
          const RTC::ConnectorStats& c = port.connectors[i];
          const std::uint64_t outcomes = c.sent + c.skipped + c.failed.timeout + c.failed.transient +
                                         c.failed.comm_failure + c.failed.other;
          // A New connector may cover several writes with one push, so fewer outcomes than writes
          // is normal: 200 writes with 30 sends and 1 skip give 31 and pass. More outcomes than
          // writes would mean the snapshot paired an old write count with newer outcomes.
          if (outcomes > c.written) ++inconsistent;
        }
      }
      ++snapshots;
    }
  });
  for (int round = 0; round < 20; ++round) {
    RTC::ConnectorProfile profile;
    ASSERT_EQ(connect(out.in(), in.in(), "busy", "Push", "New", profile), RTC::RTC_OK);
    for (std::uint32_t i = 0; i < 200; ++i) component.outPorts[0]->write(odometry(i));
    // Removes the connector while the reader may be in the middle of a snapshot, which is the
    // overlap this test is after.
    ASSERT_EQ(out->disconnect(profile.connector_id.in()), RTC::RTC_OK);
  }
  // Set after the last disconnect, so the reader runs through all rounds. It finishes its current
  // snapshot before it sees the flag.
  done = true;
  reader.join();
  // Guards against an empty pass: with no snapshot taken, the zero below would prove nothing.
  EXPECT_GT(snapshots.load(), 0);
  EXPECT_EQ(inconsistent.load(), 0);
}

}  // namespace
