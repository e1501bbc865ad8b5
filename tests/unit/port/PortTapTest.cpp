// Taps watch a port's samples without touching the port: the buffer's unread flag stays the
// connectors', a full tap drops instead of holding the writer, and a quiet tap goes away.
#include "idl/MyDataType.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TransportPeers.h"
#include "middleware/PortTapService.h"
#include "port/InPort.h"
#include "port/InPortCorbaProvider.h"
#include "port/OutPort.h"
#include "port/OutPortCorbaConsumer.h"
#include "port/OutPortCorbaProvider.h"
#include "support/WaitFor.h"

namespace {

using namespace transporttest;
using OutPortT = RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer>;
using InPortT = RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer>;

// The sample travels as a CDR encapsulation, whose first octet gives the byte order of the rest.
// With omniORB's stream operators, the struct on the left of <<= is filled from the stream, so
// this line unmarshals.
RTC::TimedOdometry decode(const RTC::TapSample& sample) {
  cdrEncapsulationStream encapsulation(sample.cdr.get_buffer(), sample.cdr.length(), true);
  RTC::TimedOdometry out{};
  out <<= encapsulation;
  return out;
}

class PortTap : public ::testing::Test {
 protected:
  void SetUp() override {
    points_["Out"] = outport.tapPoint();
    points_["In"] = provider->tapPoint();
    // The service finds ports through this lookup, which reads the map at each call, so a case may
    // add a port after SetUp. An unknown name and a tap point that has already gone both give
    // null.
    service = std::make_unique<RTC::PortTapService>([this](const std::string& name) {
      auto it = points_.find(name);
      return it == points_.end() ? nullptr : it->second.lock();
    });
    tap = service->reference();
  }
  // The client's reference is released before the service behind it shuts down, and the provider
  // is deactivated while the port it was built on still exists.
  void TearDown() override {
    tap = RTC::PortTap::_nil();
    service->shutdown();
    provider->deactivate();
  }

  // Collects until the expected number has come or 50 polls are used up, so a lost sample ends in
  // a wrong size instead of a hang. Batches are appended whole, so the result can exceed the
  // expected number, and the size checks then catch a surplus sample.
  std::vector<RTC::TimedOdometry> pollAll(CORBA::ULong id, std::size_t expected,
                                          CORBA::ULongLong* dropped = nullptr) {
    std::vector<RTC::TimedOdometry> seen;
    for (int round = 0; round < 50 && seen.size() < expected; ++round) {
      RTC::TapBatch_var batch = tap->poll(id, 1000, 100);
      for (CORBA::ULong i = 0; i < batch->samples.length(); ++i) seen.push_back(decode(batch->samples[i]));
      // Assigned, not added up: the caller gets the figure of the last batch.
      if (dropped != nullptr) *dropped = batch->dropped;
    }
    return seen;
  }

  // Declaration order matters here: each value precedes the port bound to it, and the in-port
  // precedes the provider built on it. Destruction runs the other way, so nothing outlives what it
  // refers to.
  RTC::TimedOdometry outValue{};
  OutPortT outport{"Out", outValue, 8};
  RTC::TimedOdometry inValue{};
  InPortT inport{"In", inValue, 8};
  std::unique_ptr<RTC::InPortCorbaProvider<RTC::TimedOdometry>> provider =
      std::make_unique<RTC::InPortCorbaProvider<RTC::TimedOdometry>>(inport);
  // Weak pointers keep the map from holding a tap point alive once its port has gone, which the
  // case of the withdrawn port relies on.
  std::map<std::string, std::weak_ptr<RTC::TapPoint>> points_;
  std::unique_ptr<RTC::PortTapService> service;
  RTC::PortTap_var tap;
};

// Twenty writes lap the port's ring of 8, yet all of them must reach the tap, whose own queue has
// room for 100. The read at the end must still find sample 20 unread.
TEST_F(PortTap, SeesEveryWrittenSampleAndLeavesTheUnreadSampleToTheConnectors) {
  EXPECT_STREQ(CORBA::String_var(tap->data_type("Out")).in(), "IDL:RTC/TimedOdometry:1.0");
  const CORBA::ULong id = tap->attach("Out", 100, 5000);
  for (std::uint32_t seq = 1; seq <= 20; ++seq) ASSERT_TRUE(outport.write(odometry(seq)));

  const auto seen = pollAll(id, 20);
  ASSERT_EQ(seen.size(), 20U);
  for (std::uint32_t seq = 1; seq <= 20; ++seq) EXPECT_TRUE(sameOdometry(seen[seq - 1], odometry(seq)));

  RTC::TimedOdometry newest{};
  ASSERT_TRUE(outport.read(newest)) << "the tap took the port's unread sample";
  EXPECT_TRUE(sameOdometry(newest, odometry(20)));
}

TEST_F(PortTap, SeesEverySampleThatArrivesAtAnInPortWithoutReadingIt) {
  const CORBA::ULong id = tap->attach("In", 100, 5000);
  for (std::uint32_t seq = 1; seq <= 5; ++seq) {
    CORBA::Any any;
    any <<= odometry(seq);
    provider->put(any);
  }
  // An Any holding a Long does not extract as odometry, so it must not reach the tap. It is put
  // before the first poll, which may fetch up to 1000 samples, so a sixth entry would show in the
  // size.
  CORBA::Any wrongType;
  wrongType <<= CORBA::Long(7);
  provider->put(wrongType);

  const auto seen = pollAll(id, 5);
  ASSERT_EQ(seen.size(), 5U) << "only samples that arrived whole are shown";
  EXPECT_TRUE(sameOdometry(seen.back(), odometry(5)));
  EXPECT_TRUE(inport.isNew()) << "the in-port's newest sample must stay unread for the component";
}

// The peer is an out-port in this same process. Its provider publishes its reference into the
// property list, and the consumer subscribes from that list, so publishing has to come first.
TEST_F(PortTap, SeesWhatAnInPortPullsFromAPeer) {
  RTC::TimedOdometry peerValue{};
  OutPortT peer{"Peer", peerValue, 8};
  RTC::OutPortCorbaProvider<RTC::TimedOdometry> peerProvider(peer);
  Props props;
  props.str("dataport.interface_type", "CORBA_Any");
  peerProvider.publishInterface(props.list());
  RTC::OutPortCorbaConsumer<RTC::TimedOdometry> consumer(inport);
  ASSERT_TRUE(consumer.subscribeInterface(props.list()));
  // The consumer shares the provider's tap point, so a tap on "In" sees pulled samples as well as
  // pushed ones. It is set before the pull, or sample 42 would pass unobserved.
  consumer.setTapPoint(provider->tapPoint());

  const CORBA::ULong id = tap->attach("In", 100, 5000);
  ASSERT_TRUE(peer.write(odometry(42)));
  consumer.pull();
  const auto seen = pollAll(id, 1);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_TRUE(sameOdometry(seen[0], odometry(42)));
  EXPECT_TRUE(inport.isNew()) << "the pulled sample stays unread for the component";
  // This provider lives on the stack, so it is deactivated before the scope destroys it.
  peerProvider.deactivate();
}

// The queue holds 3 and nobody polls during the ten writes: samples 1 to 3 stay, and 10 - 3 = 7
// are counted as dropped. Each write still succeeds.
TEST_F(PortTap, AFullQueueDropsAndCountsInsteadOfHoldingTheWriter) {
  const CORBA::ULong id = tap->attach("Out", 3, 5000);
  for (std::uint32_t seq = 1; seq <= 10; ++seq) ASSERT_TRUE(outport.write(odometry(seq)));
  RTC::TapBatch_var batch = tap->poll(id, 100, 0);
  ASSERT_EQ(batch->samples.length(), 3U);
  EXPECT_EQ(batch->dropped, 7U);
  EXPECT_TRUE(sameOdometry(decode(batch->samples[0]), odometry(1))) << "the oldest queued samples are kept";
}

TEST_F(PortTap, RefusesUnknownPortsAndTaps) {
  EXPECT_THROW(tap->attach("Nope", 10, 1000), RTC::NoSuchPort);
  EXPECT_THROW(tap->data_type(""), RTC::NoSuchPort);
  EXPECT_THROW(tap->poll(12345, 1, 0), RTC::NoSuchTap);
  // Detaching an unknown id passes quietly, unlike polling one, so a client may detach a tap that
  // has already ended.
  EXPECT_NO_THROW(tap->detach(12345));
  const CORBA::ULong id = tap->attach("Out", 10, 1000);
  tap->detach(id);
  EXPECT_THROW(tap->poll(id, 1, 0), RTC::NoSuchTap);
  EXPECT_EQ(outport.tapPoint()->attachedCount(), 0U) << "a detached tap costs the writer nothing";
}

// The lease is 50 and no poll follows the attach. The case watches the service's count instead of
// polling, since a poll is the very thing that must be absent.
TEST_F(PortTap, ATapThatIsNotPolledWithinItsLeaseIsDetached) {
  const CORBA::ULong id = tap->attach("Out", 10, 50);
  EXPECT_TRUE(vantrel_test::eventually(
      "the unpolled tap to be detached", std::chrono::seconds(10), [&] { return service->tapCount() == 0; },
      std::chrono::milliseconds(10)));
  EXPECT_EQ(outport.tapPoint()->attachedCount(), 0U);
  EXPECT_THROW(tap->poll(id, 1, 0), RTC::NoSuchTap);
}

// Destroying the port must not lose what its tap has already queued: the first poll still delivers
// that sample, and only the next one reports the tap as gone.
TEST_F(PortTap, AWithdrawnPortHandsOutWhatItOfferedThenEndsTheTap) {
  RTC::TimedOdometry value{};
  auto gone = std::make_unique<OutPortT>("Gone", value, 8);
  points_["Gone"] = gone->tapPoint();
  const CORBA::ULong id = tap->attach("Gone", 10, 5000);
  ASSERT_TRUE(gone->write(odometry(1)));
  gone.reset();
  RTC::TapBatch_var batch = tap->poll(id, 10, 0);
  EXPECT_EQ(batch->samples.length(), 1U);
  EXPECT_THROW(tap->poll(id, 10, 0), RTC::NoSuchTap);
}

// The queue has room for all 5000 samples, so even a poller that falls behind for a while causes
// no drop. What is tested is that samples cross between the threads complete and in order.
TEST_F(PortTap, AConcurrentWriterLosesNothingToAPollerThatKeepsUp) {
  constexpr std::uint32_t kSamples = 5000;
  const CORBA::ULong id = tap->attach("Out", kSamples, 5000);
  std::thread writer([this] {
    for (std::uint32_t seq = 1; seq <= kSamples; ++seq) outport.write(odometry(seq));
  });
  CORBA::ULongLong dropped = 0;
  std::vector<RTC::TimedOdometry> seen;
  // A poll returns as soon as a sample is there, so a slow writer (a sanitizer, a busy machine)
  // makes many polls of one or two samples: each of those brings the end closer, and only the polls
  // that waited in vain are counted against the bound.
  for (int emptyPolls = 0; emptyPolls < 200 && seen.size() < kSamples;) {
    RTC::TapBatch_var batch = tap->poll(id, 512, 50);
    if (batch->samples.length() == 0) ++emptyPolls;
    for (CORBA::ULong i = 0; i < batch->samples.length(); ++i) seen.push_back(decode(batch->samples[i]));
    dropped = batch->dropped;
  }
  // The join comes before the assertions because a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the process.
  writer.join();
  ASSERT_EQ(seen.size(), kSamples);
  EXPECT_EQ(dropped, 0U);
  for (std::uint32_t i = 0; i < kSamples; ++i) {
    ASSERT_TRUE(isWhole(seen[i]));
    // The writer counts from 1 and the index from 0, so seen[0] must carry second 1 and seen[4999]
    // second 5000. A lost, repeated or swapped sample breaks the match.
    ASSERT_EQ(seen[i].tm.sec, i + 1) << "the tap keeps the writer's order";
  }
}

}  // namespace
