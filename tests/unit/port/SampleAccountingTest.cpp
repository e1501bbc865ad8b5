// Every sample written to an out-port is accounted for exactly once per connector: sent, failed,
// overwritten before the connector came to read it, or taken first by another reader of the port;
// one written before the connector was made and sent by it is adopted.
// Two New connectors share one out-port, both peers slow (held at a gate) while the writer goes on,
// so samples are lost both ways; once the peers answer again, each connector's parts add up to what
// was written. On the in-port side every stored sample is read by the cycle or overwritten unread.
#include "idl/MyDataType.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "middleware/connector/PublisherNew.h"
#include "middleware/statistics/ConnectorStatistics.h"
#include "port/InPort.h"
#include "port/InPortCorbaConsumer.h"
#include "port/OutPort.h"
#include "support/WaitFor.h"
#include "unit/port/TransportPeers.h"

namespace {

using namespace std::chrono_literals;
using namespace transporttest;
using Odometry = RTC::TimedOdometry;
constexpr auto kDeadline = 10s;

// Calls entered so far, over every peer sharing it; a put waits while the gate is closed.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;

  bool waitForEntered(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kDeadline, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class GatedInPort : public POA_RTC::InPortAny {
 public:
  explicit GatedInPort(Gate& gate) : gate_(gate) {}
  void put(const CORBA::Any&) override {
    std::unique_lock<std::mutex> lock(gate_.mutex);
    ++gate_.entered;
    gate_.changed.notify_all();
    gate_.changed.wait_for(lock, kDeadline, [this] { return gate_.open; });
  }

 private:
  Gate& gate_;
};

RTC::ConnectorStats countsOf(const RTC::PublisherBase& publisher, const RTC::BufferTally& port) {
  RTC::ConnectorStats c;
  publisher.statistics()->snapshot(RTC::ClockReading::now(), c);
  c.written = publisher.statistics()->writtenSinceStart(port);
  return c;
}

std::uint64_t accounted(const RTC::ConnectorStats& c) {
  return c.sent + c.failed.timeout + c.failed.transient + c.failed.comm_failure + c.failed.other +
         c.overwritten + c.taken_by_other;
}

TEST(SampleAccounting, EveryWrittenSampleEndsInExactlyOnePartOfEachConnector) {
  Gate gate;
  Activated<GatedInPort, RTC::InPortAny> peerA(new GatedInPort(gate));
  Activated<GatedInPort, RTC::InPortAny> peerB(new GatedInPort(gate));
  Odometry value{};
  RTC::OutPort<Odometry, RTC::RingBuffer> out("Out", value, 8);

  std::vector<std::shared_ptr<RTC::PublisherNew>> publishers;
  for (RTC::InPortAny_ptr peer : {peerA.ref(), peerB.ref()}) {
    RTC::InPortCorbaConsumer<Odometry> consumer(out);
    Props props;
    props.str("dataport.dataflow_type", "Push").ref("dataport.corba_any.inport_ref", peer);
    ASSERT_TRUE(consumer.subscribeInterface(props.list()));
    publishers.push_back(
        std::make_shared<RTC::PublisherNew>(std::unique_ptr<RTC::InPortConsumer>(consumer.clone())));
    out.addPublisher(publishers.back());
  }

  // Sample 1 goes to one connector, which is then held in its call; sample 2 to the other.
  out.write(odometry(1));
  ASSERT_TRUE(gate.waitForEntered(1));
  out.write(odometry(2));
  ASSERT_TRUE(gate.waitForEntered(2));
  // Both held: of these only the last can still be read; the others are lost to both connectors.
  constexpr std::uint32_t kWrites = 40;
  for (std::uint32_t seq = 3; seq <= kWrites; ++seq) out.write(odometry(seq));
  gate.release();

  // Each connector settles once its pending push has read (or found taken) the last sample.
  vantrel_test::waitFor(
      [&] {
        for (const auto& publisher : publishers) {
          const RTC::ConnectorStats c = countsOf(*publisher, out.tally());
          if (c.written != kWrites || accounted(c) != kWrites) return false;
        }
        return true;
      },
      kDeadline);

  std::uint64_t sentByAll = 0;
  for (const auto& publisher : publishers) {
    const RTC::ConnectorStats c = countsOf(*publisher, out.tally());
    EXPECT_EQ(c.written, kWrites);
    EXPECT_EQ(accounted(c), kWrites) << "sent " << c.sent << ", overwritten " << c.overwritten
                                     << ", taken by another reader " << c.taken_by_other;
    EXPECT_EQ(c.overwritten, kWrites - 3) << "samples 3 to 39 were never read by anyone";
    EXPECT_GE(c.taken_by_other, 1u);
    sentByAll += c.sent;
  }
  EXPECT_EQ(sentByAll, 3u) << "samples 1, 2 and the last, each by one connector";

  const RTC::BufferTally port = out.tally();
  EXPECT_EQ(port.written, kWrites);
  EXPECT_EQ(port.taken, 3u);
  EXPECT_EQ(port.overwrittenUnread, kWrites - 3);
  for (const auto& publisher : publishers) publisher->stop();
}

// A push reads the newest unread sample, also one written before the connector was made: the
// connector sends it and counts it as adopted, not as written, so its parts still add up. One that
// another reader took first is no concern of the connector's.
TEST(SampleAccounting, AConnectorSendsTheUnreadSampleWrittenBeforeItWasMadeAsAdopted) {
  for (const bool takenFirst : {false, true}) {
    SCOPED_TRACE(takenFirst ? "taken by another reader first" : "still unread");
    Gate gate;
    gate.open = true;
    Activated<GatedInPort, RTC::InPortAny> peer(new GatedInPort(gate));
    Odometry value{};
    RTC::OutPort<Odometry, RTC::RingBuffer> out("Out", value, 8);
    out.write(odometry(1));  // unread when the connector comes

    RTC::InPortCorbaConsumer<Odometry> consumer(out);
    Props props;
    props.str("dataport.dataflow_type", "Push").ref("dataport.corba_any.inport_ref", peer.ref());
    ASSERT_TRUE(consumer.subscribeInterface(props.list()));
    RTC::ConnectorStatistics stats;
    std::unique_ptr<RTC::InPortConsumer> clone(consumer.clone());
    clone->setStatistics(&stats);
    if (takenFirst) {
      Odometry other{};
      ASSERT_TRUE(out.read(other));
    }

    clone->push();
    EXPECT_EQ(gate.entered, takenFirst ? 0 : 1);
    EXPECT_FALSE(out.isNew());
    out.write(odometry(2));
    clone->push();
    EXPECT_EQ(gate.entered, takenFirst ? 1 : 2);

    RTC::ConnectorStats c;
    stats.snapshot(RTC::ClockReading::now(), c);
    c.written = stats.writtenSinceStart(out.tally());
    EXPECT_EQ(c.written, 1u);
    EXPECT_EQ(c.adopted, takenFirst ? 0u : 1u);
    EXPECT_EQ(c.sent, takenFirst ? 1u : 2u);
    EXPECT_EQ(c.written + c.adopted, accounted(c));
  }
}

TEST(SampleAccounting, EveryStoredInPortSampleIsReadOrOverwrittenUnread) {
  Odometry bound{};
  RTC::InPort<Odometry, RTC::RingBuffer> in("In", bound, 8);
  std::uint32_t seq = 0;
  // Bursts between cycles: the cycle reads the newest of each, the rest are overwritten unread.
  for (int burst : {1, 5, 12, 3}) {
    for (int i = 0; i < burst; ++i) in.write(odometry(++seq));
    ASSERT_TRUE(in.isNew());
    in.read();
    EXPECT_TRUE(sameOdometry(bound, odometry(seq)));
  }
  in.read();  // nothing new: reads nothing more
  const RTC::BufferTally t = in.tally();
  EXPECT_EQ(t.written, seq);
  EXPECT_EQ(t.taken, 4u);
  EXPECT_EQ(t.overwrittenUnread, seq - 4);
  EXPECT_FALSE(t.newestUnread);
}

}  // namespace
