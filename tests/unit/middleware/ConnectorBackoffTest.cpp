// The back-off of a connector whose peer is unavailable: the pause doubles from 10 ms up to 1 s and
// the first success ends it; a pull connector and each publisher make no call during a pause, so a
// gone peer costs one call per pause however many cycles or writes come. Time is a fake clock that
// only the test moves, so nothing here depends on how fast the machine is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "middleware/connector/InPortConsumer.h"
#include "middleware/connector/OutPortConsumer.h"
#include "middleware/connector/PublisherFlush.h"
#include "middleware/connector/PublisherNew.h"
#include "middleware/connector/PublisherPeriodic.h"
#include "middleware/connector/PullConnector.h"
#include "middleware/statistics/ConnectorBackoff.h"
#include "middleware/statistics/ConnectorStatistics.h"
#include "support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 10s;
constexpr std::int64_t kMs = 1'000'000;

struct FakeClock {
  std::atomic<std::int64_t> nowNs{1'000 * kMs};
  RTC::ConnectorBackoff::Clock clock() {
    return [this] { return nowNs.load(); };
  }
  void advance(std::int64_t ns) { nowNs += ns; }
};

TEST(ConnectorBackoffPauses, DoubleUpToOneSecondAndEndAtTheFirstSuccess) {
  FakeClock time;
  RTC::ConnectorBackoff backoff(time.clock());
  EXPECT_TRUE(backoff.mayAttempt());
  EXPECT_FALSE(backoff.pausedNow());

  const std::int64_t expected[] = {10, 20, 40, 80, 160, 320, 640, 1000, 1000, 1000};
  for (std::int64_t ms : expected) {
    backoff.failed();
    EXPECT_EQ(backoff.delayNs(), ms * kMs);
    EXPECT_TRUE(backoff.pausedNow());
    time.advance(ms * kMs - 1);
    EXPECT_FALSE(backoff.mayAttempt()) << "pause of " << ms << " ms ended early";
    time.advance(1);
    EXPECT_TRUE(backoff.mayAttempt()) << "pause of " << ms << " ms did not end";
  }
  backoff.succeeded();
  EXPECT_EQ(backoff.delayNs(), 0);
  EXPECT_EQ(backoff.nextAttemptNs(), 0);
  backoff.failed();
  EXPECT_EQ(backoff.delayNs(), 10 * kMs) << "a success must start the next run of failures afresh";
}

// A peer that fails (TRANSIENT, as a gone process does) or succeeds, as told, and counts calls.
struct Peer {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  std::atomic<bool> succeed{false};

  void call(RTC::ConnectorStatistics* statistics) {
    RTC::CallRecorder recorder(statistics);
    if (succeed) {
      recorder.succeeded();
    } else {
      recorder.failed(CORBA::TRANSIENT(0, CORBA::COMPLETED_NO));
    }
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    changed.notify_all();
  }
  bool waitForCalls(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kDeadline, [&] { return calls >= n; });
  }
  int callCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class PeerPuller : public RTC::OutPortConsumer {
 public:
  explicit PeerPuller(Peer& peer) : peer_(peer) {}
  void pull() override { peer_.call(statistics_); }
  bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
  void unsubscribeInterface(const SDOPackage::NVList&) override {}
  void setStatistics(RTC::ConnectorStatistics* statistics) override { statistics_ = statistics; }

 private:
  Peer& peer_;
  RTC::ConnectorStatistics* statistics_ = nullptr;
};

class PeerPusher : public RTC::InPortConsumer {
 public:
  explicit PeerPusher(Peer& peer) : peer_(peer) {}
  void push() override { peer_.call(statistics_); }
  InPortConsumer* clone() const override { return new PeerPusher(peer_); }
  bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
  void unsubscribeInterface(const SDOPackage::NVList&) override {}
  void setStatistics(RTC::ConnectorStatistics* statistics) override { statistics_ = statistics; }

 private:
  Peer& peer_;
  RTC::ConnectorStatistics* statistics_ = nullptr;
};

// Waits until every request has been dealt with: fetched (sent or failed), merged, or backed off.
bool allRequestsSettled(const RTC::ConnectorStatistics& s) {
  return vantrel_test::waitFor(
      [&] {
        const std::uint64_t settled =
            s.sent() + s.failed(RTC::FAILURE_TRANSIENT) + s.backedOff() + s.coalesced();
        return settled == s.written();
      },
      kDeadline);
}

TEST(PullConnectorBackoff, OneCallPerPauseHoweverManyCyclesAsk) {
  FakeClock time;
  Peer peer;
  RTC::PullConnector connector(std::make_unique<PeerPuller>(peer), time.clock());
  const RTC::ConnectorStatistics& s = connector.statistics();

  connector.request();
  ASSERT_TRUE(peer.waitForCalls(1));
  // The clock stands still: a thousand cycles later the peer has still been called once.
  for (int i = 0; i < 1000; ++i) connector.request();
  ASSERT_TRUE(allRequestsSettled(s));
  EXPECT_EQ(peer.callCount(), 1);
  EXPECT_EQ(s.backedOff() + s.coalesced(), 1000u);

  // Pause over (10 ms): one call, which fails and doubles the pause.
  time.advance(10 * kMs);
  connector.request();
  ASSERT_TRUE(peer.waitForCalls(2));
  ASSERT_TRUE(allRequestsSettled(s));
  time.advance(10 * kMs);  // half of the 20 ms pause
  for (int i = 0; i < 100; ++i) connector.request();
  ASSERT_TRUE(allRequestsSettled(s));
  EXPECT_EQ(peer.callCount(), 2);

  // The peer is back: the first call after the pause succeeds, and from then on every cycle calls.
  peer.succeed = true;
  time.advance(10 * kMs);
  connector.request();
  ASSERT_TRUE(peer.waitForCalls(3));
  ASSERT_TRUE(allRequestsSettled(s));
  EXPECT_EQ(s.backoff().delayNs(), 0);
  for (int i = 0; i < 5; ++i) {
    connector.request();
    ASSERT_TRUE(peer.waitForCalls(4 + i));
  }
  connector.stop();
  // Every request ended as exactly one of these.
  EXPECT_EQ(s.written(), s.sent() + s.failed(RTC::FAILURE_TRANSIENT) + s.backedOff() + s.coalesced());
}

// The same for each publisher: during a pause writes (or ticks) call nothing; when it ends the
// publisher calls once more by itself, even without a further write, so the newest sample is not
// stranded; the first success ends the back-off.
struct PublisherRow {
  const char* name;
  std::function<std::shared_ptr<RTC::PublisherBase>(Peer&, std::unique_ptr<RTC::ConnectorStatistics>)> make;
};

void PrintTo(const PublisherRow& row, std::ostream* os) { *os << row.name; }

class PublisherBackoff : public ::testing::TestWithParam<PublisherRow> {};

TEST_P(PublisherBackoff, OneCallPerPauseAndACallWhenItEnds) {
  FakeClock time;
  Peer peer;
  auto owned = std::make_unique<RTC::ConnectorStatistics>(time.clock());
  const RTC::ConnectorStatistics& s = *owned;
  std::shared_ptr<RTC::PublisherBase> publisher = GetParam().make(peer, std::move(owned));

  publisher->update();
  ASSERT_TRUE(peer.waitForCalls(1));
  for (int i = 0; i < 200; ++i) publisher->update();
  // Periodic ticks on its own: wait until it has ticked into the pause a few times.
  EXPECT_TRUE(
      vantrel_test::eventually("five ticks into the pause", kDeadline, [&] { return s.backedOff() >= 5; }));
  EXPECT_EQ(peer.callCount(), 1) << "a call during the pause";

  peer.succeed = true;
  time.advance(10 * kMs);
  ASSERT_TRUE(peer.waitForCalls(2)) << "no call when the pause ended";
  // Periodic pushes on every tick of its own (this test's pusher always has a sample), so on a busy
  // machine it may have sent again before this line runs; Flush and New send once per write.
  if (std::string(GetParam().name) == "Periodic") {
    EXPECT_GE(s.sent(), 1u);
  } else {
    EXPECT_EQ(s.sent(), 1u);
  }
  EXPECT_EQ(s.backoff().delayNs(), 0);
  publisher->update();
  ASSERT_TRUE(peer.waitForCalls(3)) << "no call after the back-off ended";
  publisher->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PublisherBackoff,
    ::testing::Values(PublisherRow{"Flush",
                                   [](Peer& peer, std::unique_ptr<RTC::ConnectorStatistics> s) {
                                     return std::make_shared<RTC::PublisherFlush>(
                                         std::make_unique<PeerPusher>(peer), std::move(s));
                                   }},
                      PublisherRow{"New",
                                   [](Peer& peer, std::unique_ptr<RTC::ConnectorStatistics> s) {
                                     return std::make_shared<RTC::PublisherNew>(
                                         std::make_unique<PeerPusher>(peer), RTC::PublisherNew::kDefaultSpin,
                                         std::move(s));
                                   }},
                      PublisherRow{"Periodic",
                                   [](Peer& peer, std::unique_ptr<RTC::ConnectorStatistics> s) {
                                     return std::make_shared<RTC::PublisherPeriodic>(
                                         std::make_unique<PeerPusher>(peer), 1000.0, std::move(s));
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
