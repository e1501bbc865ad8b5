// Taps watch a port's samples without touching the port: the buffer's unread flag stays the
// connectors', a full tap drops instead of holding the writer, and a quiet tap goes away. Taps are
// bounded per port, per component and in memory, and a tap that goes gives its share back.
#include "idl/MyDataType.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TransportPeers.h"
#include "middleware/tap/PortTapService.h"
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

// The bytes are a CDR encapsulation, whose first octet gives the byte order, so the stream can
// read the fields that follow whichever way they were written.
RTC::TimedOdometry decode(const RTC::TapSample& sample) {
  cdrEncapsulationStream encapsulation(sample.cdr.get_buffer(), sample.cdr.length(), true);
  RTC::TimedOdometry out{};
  out <<= encapsulation;
  return out;
}

// Runs a tap service in this process over one out-port and one in-port. Tests reach the service
// through its CORBA reference `tap`, and look at `service` or the ports' tap points directly for
// counts that the interface does not give.
class PortTap : public ::testing::Test {
 protected:
  void SetUp() override {
    points_["Out"] = outport.tapPoint();
    points_["In"] = provider->tapPoint();
    startService(RTC::TapLimits());
  }
  // Also replaces a running service, so a test can call it again with limits of its own. The old
  // reference is let go and the old service shut down before the new one is made; `component` is
  // overwritten whatever the caller set.
  void startService(RTC::TapLimits limits) {
    tap = RTC::PortTap::_nil();
    if (service) service->shutdown();
    limits.component = "Component0";
    service = std::make_unique<RTC::PortTapService>(
        [this](const std::string& name) {
          // Asked by name when a tap is attached, so a test may add ports to `points_` after the
          // service has started. A port that has gone fails to lock and looks the same as an
          // unknown name: null.
          auto it = points_.find(name);
          return it == points_.end() ? nullptr : it->second.lock();
        },
        std::move(limits));
    tap = service->reference();
  }
  // Members are destroyed after TearDown, so the service shuts down here while the ports and the
  // map it looks names up in still exist.
  void TearDown() override {
    tap = RTC::PortTap::_nil();
    service->shutdown();
    provider->deactivate();
  }

  // Polls until `expected` samples have come or 50 rounds are over, so a lost sample gives a short
  // vector instead of a hang; callers check the size. A batch is appended whole, so the result can
  // also be longer than `expected`.
  std::vector<RTC::TimedOdometry> pollAll(CORBA::ULong id, std::size_t expected,
                                          CORBA::ULongLong* dropped = nullptr) {
    std::vector<RTC::TimedOdometry> seen;
    for (int round = 0; round < 50 && seen.size() < expected; ++round) {
      RTC::TapBatch_var batch = tap->poll(id, 1000, 100);
      for (CORBA::ULong i = 0; i < batch->samples.length(); ++i) seen.push_back(decode(batch->samples[i]));
      if (dropped != nullptr) *dropped = batch->dropped;
    }
    return seen;
  }

  // The order of these members matters: each port is built on the value above it and the provider
  // on `inport`, and destruction runs the other way round.
  RTC::TimedOdometry outValue{};
  OutPortT outport{"Out", outValue, 8};
  RTC::TimedOdometry inValue{};
  InPortT inport{"In", inValue, 8};
  std::unique_ptr<RTC::InPortCorbaProvider<RTC::TimedOdometry>> provider =
      std::make_unique<RTC::InPortCorbaProvider<RTC::TimedOdometry>>(inport);
  // Weak, so that the map does not keep the tap point of a destroyed port alive.
  std::map<std::string, std::weak_ptr<RTC::TapPoint>> points_;
  std::unique_ptr<RTC::PortTapService> service;
  RTC::PortTap_var tap;
};

TEST_F(PortTap, SeesEveryWrittenSampleAndLeavesTheUnreadSampleToTheConnectors) {
  EXPECT_STREQ(CORBA::String_var(tap->data_type("Out")).in(), "IDL:RTC/TimedOdometry:1.0");
  // Nothing is polled until the writes are done, so the queue must have room for all 20 samples.
  // The port's own buffer has 8 slots; seeing 20 shows that the tap does not read from it.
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
  // An `any` that holds a long instead of the odometry record. The puts are over before the first
  // poll, which may take up to 1000 samples, so a wrongly queued sixth would come with the other
  // five and fail the size check.
  CORBA::Any wrongType;
  wrongType <<= CORBA::Long(7);
  provider->put(wrongType);

  const auto seen = pollAll(id, 5);
  ASSERT_EQ(seen.size(), 5U) << "only samples that arrived whole are shown";
  EXPECT_TRUE(sameOdometry(seen.back(), odometry(5)));
  EXPECT_TRUE(inport.isNew()) << "the in-port's newest sample must stay unread for the component";
}

TEST_F(PortTap, SeesWhatAnInPortPullsFromAPeer) {
  RTC::TimedOdometry peerValue{};
  OutPortT peer{"Peer", peerValue, 8};
  RTC::OutPortCorbaProvider<RTC::TimedOdometry> peerProvider(peer);
  // The provider writes its reference into the list and the consumer subscribes from that same
  // list, which connects the two without a connector object.
  Props props;
  props.str("dataport.interface_type", "CORBA_Any");
  peerProvider.publishInterface(props.list());
  RTC::OutPortCorbaConsumer<RTC::TimedOdometry> consumer(inport);
  ASSERT_TRUE(consumer.subscribeInterface(props.list()));
  // The consumer offers what it pulls to the tap point the push provider uses, so a tap on "In"
  // sees samples from either way in.
  consumer.setTapPoint(provider->tapPoint());

  const CORBA::ULong id = tap->attach("In", 100, 5000);
  ASSERT_TRUE(peer.write(odometry(42)));
  consumer.pull();
  const auto seen = pollAll(id, 1);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_TRUE(sameOdometry(seen[0], odometry(42)));
  EXPECT_TRUE(inport.isNew()) << "the pulled sample stays unread for the component";
  // The provider is a local object, so it is deactivated before it and the port it reads go out of
  // scope.
  peerProvider.deactivate();
}

TEST_F(PortTap, AFullQueueDropsAndCountsInsteadOfHoldingTheWriter) {
  // Samples 1 to 3 fill the queue and 4 to 10 find it full, so 10 - 3 = 7 are dropped. This is the
  // reverse of the port's ring buffer, where the newest sample wins.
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
  // A name of nearly a message's size would make the refusal's reply too large to send: only its
  // start comes back.
  try {
    tap->attach(std::string(100000, 'p').c_str(), 10, 1000);
    ADD_FAILURE() << "a port of 100000 bytes' name was found";
  } catch (const RTC::NoSuchPort& e) {
    const std::string echoed = e.name.in();
    // 64 bytes of the name and the three dots make 67.
    EXPECT_EQ(echoed.size(), 67u) << echoed.substr(0, 80);
    // The min keeps substr from throwing when the echoed name is shorter than 64 bytes, so the
    // test fails with a message instead.
    EXPECT_EQ(echoed.substr(std::min<std::size_t>(echoed.size(), 64)), "...");
  }
  EXPECT_THROW(tap->poll(12345, 1, 0), RTC::NoSuchTap);
  // Unlike a poll, detaching an unknown id is no error, so a client may detach a tap that has
  // already gone.
  EXPECT_NO_THROW(tap->detach(12345));
  const CORBA::ULong id = tap->attach("Out", 10, 1000);
  tap->detach(id);
  EXPECT_THROW(tap->poll(id, 1, 0), RTC::NoSuchTap);
  EXPECT_EQ(outport.tapPoint()->attachedCount(), 0U) << "a detached tap costs the writer nothing";
}

TEST_F(PortTap, ATapThatIsNotPolledWithinItsLeaseIsDetached) {
  const CORBA::ULong id = tap->attach("Out", 10, 50);
  // Waits on the service's count and not on a poll, since polling is what keeps a tap alive.
  EXPECT_TRUE(vantrel_test::eventually(
      "the unpolled tap to be detached", std::chrono::seconds(10), [&] { return service->tapCount() == 0; },
      std::chrono::milliseconds(10)));
  EXPECT_EQ(outport.tapPoint()->attachedCount(), 0U);
  EXPECT_THROW(tap->poll(id, 1, 0), RTC::NoSuchTap);
}

TEST_F(PortTap, AWithdrawnPortHandsOutWhatItOfferedThenEndsTheTap) {
  RTC::TimedOdometry value{};
  // On the heap so that the port can be destroyed in the middle of the test, while its tap is
  // still attached.
  auto gone = std::make_unique<OutPortT>("Gone", value, 8);
  points_["Gone"] = gone->tapPoint();
  const CORBA::ULong id = tap->attach("Gone", 10, 5000);
  ASSERT_TRUE(gone->write(odometry(1)));
  gone.reset();
  // The tap's queue outlives the port: the sample written before is still handed out, and the tap
  // ends once there is nothing left to give.
  RTC::TapBatch_var batch = tap->poll(id, 10, 0);
  EXPECT_EQ(batch->samples.length(), 1U);
  EXPECT_THROW(tap->poll(id, 10, 0), RTC::NoSuchTap);
}

TEST_F(PortTap, AConcurrentWriterLosesNothingToAPollerThatKeepsUp) {
  constexpr std::uint32_t kSamples = 5000;
  // The queue has room for the whole run, so no sample is dropped however the two threads are
  // scheduled.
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
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable ends the process.
  writer.join();
  ASSERT_EQ(seen.size(), kSamples);
  EXPECT_EQ(dropped, 0U);
  for (std::uint32_t i = 0; i < kSamples; ++i) {
    ASSERT_TRUE(isWhole(seen[i]));
    ASSERT_EQ(seen[i].tm.sec, i + 1) << "the tap keeps the writer's order";
  }
}

// What one tap of `capacity` odometry samples reserves.
std::uint64_t odometryTapBytes(CORBA::ULong capacity) {
  // The record has numeric fields alone, so an all-zero one marshals to the same size as any other
  // and can stand for the samples a tap will hold.
  cdrEncapsulationStream stream;
  RTC::TimedOdometry{} >>= stream;
  return RTC::TapQueue::reservationFor(capacity, stream.bufSize());
}

// Each case makes one bound tight and leaves the others wide, so that the key in the refusal shows
// which one was reached.
struct BoundCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::size_t perPort;
  std::size_t perComponent;
  std::uint64_t budgetTaps;  // taps of `capacity` that the budget holds (0: the default budget)
  CORBA::ULong capacity;
  std::size_t fits;  // attaches, round robin over Out and In, before the refusal
  const char* key;
};

// Found by googletest through the argument's namespace; without it a failure would print the
// struct as raw bytes.
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class PortTapBounds : public PortTap, public ::testing::WithParamInterface<BoundCase> {};

// The attach beyond a bound is refused with the bound's key, and a detach frees what it held for
// the next one.
TEST_P(PortTapBounds, RefuseTheAttachBeyondThemAndTakeOneAgainAfterADetach) {
  const BoundCase& c = GetParam();
  RTC::TapLimits limits;
  limits.perPort = c.perPort;
  limits.perComponent = c.perComponent;
  if (c.budgetTaps > 0) {
    // Half a tap to spare, so that only whole taps count.
    limits.budget = RTC::TapBudget::create(c.budgetTaps * odometryTapBytes(c.capacity) +
                                           odometryTapBytes(c.capacity) / 2);
  }
  startService(limits);
  const char* const ports[] = {"Out", "In"};
  std::vector<CORBA::ULong> ids;
  // In the "PerPort" case six attaches put three taps on each port, and the seventh goes to
  // ports[6 % 2], "Out", which is full. The long lease keeps unpolled taps from expiring during
  // the test.
  for (std::size_t i = 0; i < c.fits; ++i) ids.push_back(tap->attach(ports[i % 2], c.capacity, 60000));
  try {
    tap->attach(ports[c.fits % 2], c.capacity, 60000);
    FAIL() << "tap " << c.fits + 1 << " was attached";
  } catch (const RTC::TapRefused& e) {
    EXPECT_NE(std::string(e.reason.in()).find(c.key), std::string::npos) << e.reason.in();
  }
  // The refused attach must not leave a tap behind.
  EXPECT_EQ(service->tapCount(), c.fits);
  // The first id is a tap on "Out", so the freed place is on the port tried next; a place freed on
  // "In" would not help where the bound is per port. One attach then fills it and the one after is
  // refused again.
  tap->detach(ids.front());
  EXPECT_NO_THROW(tap->attach(ports[0], c.capacity, 60000));
  EXPECT_THROW(tap->attach(ports[0], c.capacity, 60000), RTC::TapRefused);
}

INSTANTIATE_TEST_SUITE_P(Taps, PortTapBounds,
                         ::testing::Values(BoundCase{"PerPort", 3, 32, 0, 1, 6, "port.max_taps"},
                                           BoundCase{"PerComponent", 8, 5, 0, 1, 5, "component.max_taps"},
                                           BoundCase{"Memory", 8, 32, 3, 1000, 3, "manager.tap_memory_bytes"},
                                           BoundCase{"MemoryAtTheLargestCapacity", 8, 32, 2, 65536, 2,
                                                     "manager.tap_memory_bytes"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortTap, ATapWhoseClientStoppedPollingGivesBackItsSlotAndItsMemoryWithItsLease) {
  RTC::TapLimits limits;
  limits.perPort = 1;
  // Exactly one tap's worth, so a second tap fits only after the first has given back its memory.
  limits.budget = RTC::TapBudget::create(odometryTapBytes(100));
  const std::shared_ptr<RTC::TapBudget> budget = limits.budget;
  startService(limits);
  tap->attach("Out", 100, 50);
  // "In" has no tap yet, so its own limit of one is not reached and the refusal must come from the
  // budget.
  EXPECT_THROW(tap->attach("In", 100, 60000), RTC::TapRefused) << "the budget holds one tap";
  ASSERT_TRUE(vantrel_test::eventually(
      "the unpolled tap's slot to be free", std::chrono::seconds(10),
      [&] {
        try {
          // Needs both the slot on "Out" and the memory, so it succeeds only when the expired tap
          // has returned the two. The tap it attaches stays, and is the one counted below.
          tap->attach("Out", 100, 60000);
          return true;
        } catch (const RTC::TapRefused&) {
          return false;
        }
      },
      std::chrono::milliseconds(10)));
  EXPECT_EQ(budget->reserved(), odometryTapBytes(100)) << "the lease gave back the dead tap's memory";
  service->shutdown();
  EXPECT_EQ(budget->reserved(), 0U);
}

// A queue holds no more bytes than it reserved: samples larger than those it was reckoned for fill
// it sooner and are counted as dropped.
TEST(TapQueue, HoldsNoMoreThanItsReservationWhateverTheSampleSize) {
  auto budget = RTC::TapBudget::create(1 << 20);
  constexpr std::size_t kCapacity = 10;
  // Reckoned for ten samples of 40 bytes, while those offered below have 400.
  const std::uint64_t reserved = RTC::TapQueue::reservationFor(kCapacity, 40);
  auto reservation = budget->reserve(reserved);
  ASSERT_TRUE(reservation);
  RTC::TapQueue queue(kCapacity, std::move(*reservation));
  const std::vector<std::uint8_t> large(400, 7);
  for (std::size_t i = 0; i < kCapacity; ++i) queue.offer(large.data(), large.size(), i);
  std::vector<RTC::TapRecord> held;
  queue.take(held, kCapacity, std::chrono::milliseconds(0));
  EXPECT_GE(held.size(), 1U);
  EXPECT_LE(RTC::TapQueue::kFixedBytes + held.size() * RTC::TapQueue::recordBytes(large.size()), reserved);
  // Each offer ends up either held or counted as dropped.
  EXPECT_EQ(queue.dropped(), kCapacity - held.size());
  // The reservation belongs to the queue, not to its records: taking them out gives nothing back
  // to the budget.
  EXPECT_EQ(budget->reserved(), reserved);

  // The take above emptied the queue, so this sample is refused for its size alone: its bytes
  // equal the reservation before any overhead is added.
  const std::vector<std::uint8_t> huge(reserved, 7);
  queue.offer(huge.data(), huge.size(), 99);
  EXPECT_TRUE(queue.empty()) << "a sample larger than the whole reservation is dropped";
}

TEST(TapBudget, ReservesUpToItsLimitAndNoFurtherAndTakesBackWhatGoes) {
  auto budget = RTC::TapBudget::create(1000);
  auto most = budget->reserve(999);
  ASSERT_TRUE(most);
  EXPECT_FALSE(budget->reserve(2));
  // Added to the 999 already reserved, this would wrap to 998 in 64 bits and pass a plain
  // comparison with the limit of 1000.
  EXPECT_FALSE(budget->reserve(std::numeric_limits<std::uint64_t>::max())) << "no wrap-around";
  auto last = budget->reserve(1);
  ASSERT_TRUE(last);
  // Destroying a reservation returns its bytes: 1000 - 999 leaves the 1 held by `last`, and 999
  // fit again.
  most.reset();
  EXPECT_EQ(budget->reserved(), 1U);
  EXPECT_TRUE(budget->reserve(999));
}

}  // namespace
