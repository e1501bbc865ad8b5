#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "middleware/base/NVUtil.h"
#include "middleware/connector/PublisherFactory.h"
#include "middleware/connector/PublisherFlush.h"
#include "middleware/connector/PublisherNew.h"
#include "middleware/connector/PublisherOneway.h"
#include "middleware/connector/PublisherPeriodic.h"
#include "middleware/port/OutPortBase.h"
#include "unit/middleware/CallbackConsumer.h"

namespace {

using namespace std::chrono_literals;

// Long enough that only a broken publisher misses it, even on a loaded sanitizer build.
constexpr auto kDeadline = 10s;
// How long a call that must stay blocked is watched before we conclude that it did.
constexpr auto kStaysBlocked = 100ms;

// What the fake consumers of one peer record. Clones report to the same probe, as a publisher's
// consumer is a clone of the port's. block() freezes every push() until release(): a stand-in for a
// peer that stopped answering.
class Probe {
 public:
  void block() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = false;
    changed_.notify_all();
  }
  // From here on a push is a fault.
  void markStopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  // push() records the value of `source` it sees, like a consumer reading the port's newest sample.
  void readFrom(const std::atomic<int>* source) { source_ = source; }

  void push() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    if (stopped_) ++afterStop_;
    threads_.push_back(std::this_thread::get_id());
    if (source_ != nullptr) lastSeen_ = source_->load();
    changed_.notify_all();
    changed_.wait(lock, [this] { return !blocked_; });
    ++returned_;
    changed_.notify_all();
  }

  bool waitForEntered(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return entered_ >= count; });
  }
  bool waitForReturned(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return returned_ >= count; });
  }
  bool waitForSeen(int value) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return lastSeen_ == value; });
  }

  int entered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }
  int returned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return returned_;
  }
  int afterStop() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return afterStop_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

  std::unique_ptr<RTC::InPortConsumer> consumer();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool blocked_ = false;
  bool stopped_ = false;
  const std::atomic<int>* source_ = nullptr;
  int entered_ = 0;
  int returned_ = 0;
  int afterStop_ = 0;
  int lastSeen_ = 0;
  std::vector<std::thread::id> threads_;
};

std::unique_ptr<RTC::InPortConsumer> Probe::consumer() {
  return std::make_unique<vantrel_test::CallbackConsumer>([this] { push(); });
}

// The kinds of publisher, made the way a connector would get them.
struct FlushKind {
  static std::shared_ptr<RTC::PublisherBase> make(Probe& probe) {
    return std::make_shared<RTC::PublisherFlush>(probe.consumer());
  }
};
struct NewKind {
  static std::shared_ptr<RTC::PublisherBase> make(Probe& probe) {
    return std::make_shared<RTC::PublisherNew>(probe.consumer());
  }
};
struct OnewayKind {
  // Lanes of its own, two, so that the connectors of one test spread over two threads.
  static std::shared_ptr<RTC::PublisherBase> make(Probe& probe) {
    return std::make_shared<RTC::PublisherOneway>(
        probe.consumer(), std::make_unique<RTC::ConnectorStatistics>(), RTC::MonotonicClock::steady(),
        std::make_shared<RTC::SendLanes>(2));
  }
};
struct PeriodicKind {
  static std::shared_ptr<RTC::PublisherBase> make(Probe& probe) {
    return std::make_shared<RTC::PublisherPeriodic>(probe.consumer(), 1000.0);
  }
};

template <typename Kind>
class EveryPublisher : public ::testing::Test {};
using AllKinds = ::testing::Types<FlushKind, NewKind, OnewayKind, PeriodicKind>;
TYPED_TEST_SUITE(EveryPublisher, AllKinds);

// A connector's teardown relies on this: once stop() returns the consumer (and the buffer it reads)
// may go away.
TYPED_TEST(EveryPublisher, StopAwaitsThePushInFlightAndNoPushFollows) {
  Probe probe;
  probe.block();
  auto publisher = TypeParam::make(probe);
  // Flush pushes in the caller, so the writer gets a thread of its own.
  std::thread writer([&] { publisher->update(); });
  if (!probe.waitForEntered(1)) {
    probe.release();
    writer.join();
    FAIL() << "the publisher never pushed";
  }

  std::promise<void> stopped;
  std::thread stopper([&] {
    publisher->stop();
    probe.markStopped();
    stopped.set_value();
  });
  auto stopDone = stopped.get_future();
  EXPECT_EQ(stopDone.wait_for(kStaysBlocked), std::future_status::timeout)
      << "stop() returned while a push was still running";
  probe.release();
  stopper.join();
  writer.join();
  EXPECT_EQ(probe.returned(), probe.entered());

  publisher->update();
  publisher->update();
  publisher->stop();  // a second stop is harmless
  publisher.reset();
  EXPECT_EQ(probe.afterStop(), 0);
}

template <typename Kind>
class ThreadedPublisher : public ::testing::Test {};
using ThreadedKinds = ::testing::Types<NewKind, OnewayKind, PeriodicKind>;
TYPED_TEST_SUITE(ThreadedPublisher, ThreadedKinds);

TYPED_TEST(ThreadedPublisher, FrozenPeerDelaysNeitherTheWriterNorTheOtherConnectors) {
  Probe frozen;
  Probe healthy;
  frozen.block();
  RTC::OutPortBase port("Out");
  auto stuck = TypeParam::make(frozen);
  auto other = TypeParam::make(healthy);
  port.addPublisher(stuck);
  port.addPublisher(other);

  port.notify();
  ASSERT_TRUE(frozen.waitForEntered(1));
  ASSERT_TRUE(healthy.waitForEntered(1));
  const int healthyBefore = healthy.entered();

  std::promise<void> written;
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) port.notify();
    written.set_value();
  });
  const bool writerFinished = written.get_future().wait_for(kDeadline) == std::future_status::ready;
  const bool otherPushed = healthy.waitForEntered(healthyBefore + 1);
  const int frozenReturned = frozen.returned();

  frozen.release();  // before any join, so that a failure ends instead of hanging
  writer.join();
  stuck->stop();
  other->stop();

  EXPECT_TRUE(writerFinished) << "notify() waited for the frozen peer";
  EXPECT_TRUE(otherPushed) << "the other connector waited for the frozen peer";
  EXPECT_EQ(frozenReturned, 0) << "the peer was not frozen throughout";
}

TEST(PublisherFlush, PushesOncePerUpdateInTheWritersThread) {
  Probe probe;
  RTC::OutPortBase port("Out");
  auto publisher = FlushKind::make(probe);
  port.addPublisher(publisher);
  for (int i = 1; i <= 3; ++i) {
    port.notify();
    EXPECT_EQ(probe.entered(), i);  // done before notify() returned
  }
  for (const auto& id : probe.threads()) {
    EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST(PublisherNew, UpdatesDuringAPushGiveExactlyOneMorePush) {
  Probe probe;
  probe.block();
  RTC::PublisherNew publisher(probe.consumer());
  publisher.update();
  ASSERT_TRUE(probe.waitForEntered(1));
  for (int i = 0; i < 5; ++i) publisher.update();
  probe.release();
  ASSERT_TRUE(probe.waitForReturned(2));
  publisher.stop();
  // One push for the first update, one for the five coalesced ones, none without an update.
  EXPECT_EQ(probe.entered(), 2);
}

// A writer with many oneway New peers sends to the first few itself and hands the others to the
// process's few send lanes: it never waits for one of those, even a frozen one, and their sends run
// on at most as many threads as there are lanes.
TEST(PublisherOneway, BeyondTheWritersFewSendsTheLanesSendAndTheWriterNeverWaits) {
  constexpr int kInWriter = static_cast<int>(RTC::SendLanes::kWriterSends);
  constexpr int kConnectors = kInWriter + 8;
  SDOPackage::NVList properties;
  NVUtil::appendString(properties, "dataport.subscription_type", "New");
  NVUtil::appendString(properties, "dataport.push_call", "oneway");
  std::vector<std::unique_ptr<Probe>> probes;
  std::vector<std::shared_ptr<RTC::PublisherBase>> publishers;
  RTC::OutPortBase port("Out");
  for (int i = 0; i < kConnectors; ++i) {
    probes.push_back(std::make_unique<Probe>());
    std::string reason;
    publishers.push_back(RTC::PublisherFactory().create(probes.back()->consumer(), properties, reason));
    ASSERT_NE(publishers.back(), nullptr) << reason;
    port.addPublisher(publishers.back());
  }
  probes.back()->block();

  std::promise<std::thread::id> written;
  std::thread writer([&] {
    port.notify();
    written.set_value(std::this_thread::get_id());
  });
  auto writerDone = written.get_future();
  const bool writerFinished = writerDone.wait_for(kDeadline) == std::future_status::ready;
  probes.back()->release();  // before any join, so that a failure ends instead of hanging
  writer.join();
  ASSERT_TRUE(writerFinished) << "notify() waited for a frozen peer";
  const std::thread::id writerId = writerDone.get();

  std::set<std::thread::id> laneThreads;
  int inWriter = 0;
  for (const auto& probe : probes) {
    ASSERT_TRUE(probe->waitForReturned(1));
    for (const auto& id : probe->threads()) {
      if (id == writerId) {
        ++inWriter;
      } else {
        laneThreads.insert(id);
      }
    }
  }
  for (const auto& publisher : publishers) publisher->stop();
  EXPECT_EQ(inWriter, kInWriter);
  EXPECT_GE(laneThreads.size(), 1u);
  EXPECT_LE(laneThreads.size(), RTC::SendLanes::shared()->size());
}

// Both with and without the spin before sleeping: each path has its own wake-up to lose.
// The parameter is the spin in microseconds.
class PublisherNewSpin : public ::testing::TestWithParam<long> {};

TEST_P(PublisherNewSpin, TheNewestWriteAlwaysReachesThePeer) {
  constexpr int kWrites = 2000;
  std::atomic<int> newest{0};
  Probe probe;
  probe.readFrom(&newest);
  RTC::PublisherNew publisher(probe.consumer(), std::chrono::microseconds(GetParam()));
  for (int i = 1; i <= kWrites; ++i) {
    newest.store(i);
    publisher.update();
    if (i % 100 == 0) std::this_thread::yield();  // let the thread fall asleep now and then
  }
  EXPECT_TRUE(probe.waitForSeen(kWrites)) << "the last write was never pushed";
  publisher.stop();
  EXPECT_LE(probe.entered(), kWrites);
}

INSTANTIATE_TEST_SUITE_P(Spin, PublisherNewSpin,
                         ::testing::Values(0L, static_cast<long>(RTC::PublisherNew::kDefaultSpin.count())),
                         [](const auto& info) { return "Micros" + std::to_string(info.param); });

TEST(PublisherPeriodic, PushesAtItsRateWithoutWrites) {
  Probe probe;
  RTC::PublisherPeriodic publisher(probe.consumer(), 1000.0);
  EXPECT_TRUE(probe.waitForEntered(5));
}

TEST(PublisherPeriodic, StopDoesNotWaitOutAPeriod) {
  Probe probe;
  auto publisher = std::make_shared<RTC::PublisherPeriodic>(probe.consumer(), 0.01);  // 100 s
  std::promise<void> stopped;
  std::thread stopper([&] {
    publisher->stop();
    stopped.set_value();
  });
  EXPECT_EQ(stopped.get_future().wait_for(kDeadline), std::future_status::ready);
  stopper.join();
  EXPECT_EQ(probe.entered(), 0);
}

enum class Made { Flush, New, Oneway, Periodic, Refused };

struct FactoryCase {
  const char* name;
  const char* subscriptionType;  // nullptr: no such entry
  const char* pushRate;          // nullptr: no such entry
  const char* pushCall;          // nullptr: no such entry
  Made made;
  double rateHz;       // for Periodic
  std::string reason;  // for Refused: a part of the reason
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const FactoryCase& row, std::ostream* os) { *os << row.name; }

class PublisherFactoryTable : public ::testing::TestWithParam<FactoryCase> {};

// The check a connection request gets before any consumer exists (accepts) and the making of the
// publisher (create) read the same properties and must agree, down to the reason for a refusal.
TEST_P(PublisherFactoryTable, MakesThePublisherTheConnectorAsksFor) {
  const FactoryCase& row = GetParam();
  SDOPackage::NVList properties;
  NVUtil::appendString(properties, "dataport.dataflow_type", "Push");
  if (row.subscriptionType != nullptr) {
    NVUtil::appendString(properties, "dataport.subscription_type", row.subscriptionType);
  }
  if (row.pushRate != nullptr) NVUtil::appendString(properties, "dataport.push_rate", row.pushRate);
  if (row.pushCall != nullptr) NVUtil::appendString(properties, "dataport.push_call", row.pushCall);

  Probe probe;
  std::string reason;
  auto publisher = RTC::PublisherFactory().create(probe.consumer(), properties, reason);
  const RTC::Outcome accepted = RTC::PublisherFactory::accepts(properties);
  EXPECT_EQ(accepted.ok, row.made != Made::Refused) << accepted.reason;
  switch (row.made) {
    case Made::Flush:
      EXPECT_NE(dynamic_cast<RTC::PublisherFlush*>(publisher.get()), nullptr) << reason;
      break;
    case Made::New:
      EXPECT_NE(dynamic_cast<RTC::PublisherNew*>(publisher.get()), nullptr) << reason;
      break;
    case Made::Oneway:
      EXPECT_NE(dynamic_cast<RTC::PublisherOneway*>(publisher.get()), nullptr) << reason;
      break;
    case Made::Periodic: {
      auto* periodic = dynamic_cast<RTC::PublisherPeriodic*>(publisher.get());
      ASSERT_NE(periodic, nullptr) << reason;
      EXPECT_DOUBLE_EQ(periodic->rateHz(), row.rateHz);
      break;
    }
    case Made::Refused:
      EXPECT_EQ(publisher, nullptr);
      EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
      EXPECT_NE(accepted.reason.find(row.reason), std::string::npos) << accepted.reason;
      break;
  }
  if (publisher) {
    EXPECT_TRUE(reason.empty()) << reason;
  }
}

// Without a reply to wait for, New and Flush connectors both send in the writer's thread (a New one
// only while the process has few of them, see below); Periodic keeps its own rate and thread.
const FactoryCase kFactoryCases[] = {
    {"AbsentIsNew", nullptr, nullptr, nullptr, Made::New, 0, ""},
    {"Flush", "Flush", nullptr, nullptr, Made::Flush, 0, ""},
    {"New", "New", nullptr, nullptr, Made::New, 0, ""},
    {"FlushIgnoresARate", "Flush", "abc", nullptr, Made::Flush, 0, ""},
    {"Periodic", "Periodic", "100", nullptr, Made::Periodic, 100.0, ""},
    {"PeriodicFraction", "Periodic", "0.5", nullptr, Made::Periodic, 0.5, ""},
    {"PeriodicMaximum", "Periodic", "100000", nullptr, Made::Periodic, 100000.0, ""},
    {"PeriodicBlanks", "Periodic", " 20 ", nullptr, Made::Periodic, 20.0, ""},
    {"LowercaseNew", "new", nullptr, nullptr, Made::Refused, 0,
     "unknown subscription type \"new\" (Flush, New or Periodic)"},
    {"Fast", "Fast", nullptr, nullptr, Made::Refused, 0,
     "unknown subscription type \"Fast\" (Flush, New or Periodic)"},
    {"EmptyType", "", nullptr, nullptr, Made::Refused, 0, "unknown subscription type \"\""},
    {"PeriodicWithoutRate", "Periodic", nullptr, nullptr, Made::Refused, 0, "dataport.push_rate"},
    {"TwowayNew", "New", "50", "twoway", Made::New, 0, ""},
    {"TwowayFlush", "Flush", "50", "twoway", Made::Flush, 0, ""},
    {"OnewayNew", "New", "50", "oneway", Made::Flush, 0, ""},
    {"OnewayFlush", "Flush", "50", "oneway", Made::Flush, 0, ""},
    {"OnewayPeriodic", "Periodic", "50", "oneway", Made::Periodic, 50.0, ""},
    {"PushCallUppercase", "New", "50", "Oneway", Made::Refused, 0,
     "unknown push call \"Oneway\" (twoway or oneway)"},
    {"PushCallEmpty", "New", "50", "", Made::Refused, 0, "unknown push call \"\""},
};

// A Periodic connector refuses each of these push rates, quoting it in the reason.
struct BadRate {
  const char* name;
  const char* pushRate;
};
const BadRate kBadRates[] = {
    {"RateZero", "0"},
    {"RateNegative", "-5"},
    {"RateNotANumber", "abc"},
    {"RateTooHigh", "1e9"},
    {"RateJustAboveMaximum", "100000.5"},
    {"RateWithUnit", "10Hz"},
    {"RateEmpty", ""},
};

std::vector<FactoryCase> allFactoryCases() {
  std::vector<FactoryCase> rows(std::begin(kFactoryCases), std::end(kFactoryCases));
  for (const BadRate& bad : kBadRates) {
    rows.push_back({bad.name, "Periodic", bad.pushRate, nullptr, Made::Refused, 0,
                    "\"" + std::string(bad.pushRate) + "\""});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, PublisherFactoryTable, ::testing::ValuesIn(allFactoryCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PublisherFactory, RefusesWithoutAConsumer) {
  SDOPackage::NVList properties;
  std::string reason;
  EXPECT_EQ(RTC::PublisherFactory().create(nullptr, properties, reason), nullptr);
  EXPECT_FALSE(reason.empty());
}

}  // namespace
