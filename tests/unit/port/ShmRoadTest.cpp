// The shared-memory road of a push connector, both ends in this process: the in-port's provider
// makes the segment and reads it, the out-port's consumer maps it and writes. What a put's reply
// tells a two-way connector (stored, refused, no answer, peer gone) must reach the writer's
// statistics; the ring must never hold the writer; a writer that goes away must show in the
// reader's health; a segment whose file or directory others could reach is refused.
#include "idl/MyDataType.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "middleware/base/NVUtil.h"
#include "middleware/port/ShmSegment.h"
#include "middleware/statistics/ConnectorStatistics.h"
#include "port/InPortShmConsumer.h"
#include "port/InPortShmProvider.h"
#include "port/OutPort.h"
#include "port/RingBuffer.h"
#include "support/WaitFor.h"

namespace {

using Odometry = RTC::TimedOdometry;
using namespace std::chrono_literals;
using vantrel_test::waitFor;

// An in-port's buffer that can be told to refuse samples or to hold the reader (a frozen peer).
class ScriptedBuffer : public RTC::RingBuffer<Odometry> {
 public:
  ScriptedBuffer() : RTC::RingBuffer<Odometry>(8) {}
  bool write(const Odometry& value) override {
    while (hold.load()) std::this_thread::sleep_for(1ms);
    if (refuse.load()) return false;
    return RTC::RingBuffer<Odometry>::write(value);
  }
  std::atomic<bool> refuse{false};
  std::atomic<bool> hold{false};
};

class PrivateDir {
 public:
  PrivateDir() {
    char name[] = "/tmp/vantrel-shmroad-XXXXXX";
    path = ::mkdtemp(name);
    RTC::ShmInPortProvider::setDirectory(path);
  }
  ~PrivateDir() {
    RTC::ShmInPortProvider::setDirectory("");
    std::string command = "rm -rf '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string path;
};

struct ShmRoad : ::testing::Test {
  ShmRoad() : provider(in, std::make_shared<RTC::TapPoint>()), out("out", outValue, 8), consumer(out) {}

  // Connects the consumer to the provider as the port objects do, `call` being the push call.
  void connect(const char* call = "twoway") {
    NVUtil::appendString(props, "dataport.interface_type", "shared_memory");
    NVUtil::appendString(props, "dataport.dataflow_type", "Push");
    NVUtil::appendString(props, "dataport.push_call", call);
    provider.publishInterface(props);
    provider.commit(props, "c1");
    std::string reason;
    ASSERT_TRUE(consumer.subscribe(props, reason)) << reason;
    consumer.setStatistics(&stats);
  }
  void send(double x) {
    Odometry sample{};
    sample.x = x;
    out.write(sample);
    consumer.push();
  }
  RTC::ConnectorStats readerHealth() {
    RTC::ConnectorStatsList list;
    provider.statistics(
        RTC::ClockReading::now(),
        [](const std::string& id, RTC::ConnectorStats& s) { s.connector_id = id.c_str(); }, list);
    EXPECT_EQ(list.length(), 1u);
    return list.length() == 1 ? list[0] : RTC::ConnectorStats{};
  }

  PrivateDir dir;
  ScriptedBuffer in;
  RTC::InPortShmProvider<Odometry> provider;
  Odometry outValue{};
  RTC::OutPort<Odometry, RTC::RingBuffer> out;
  RTC::InPortShmConsumer<Odometry> consumer;
  RTC::ConnectorStatistics stats;
  SDOPackage::NVList props;
};

// The reader's answer is what a two-way push records, sample by sample.
TEST_F(ShmRoad, TheInPortsAnswerReachesTheWriter) {
  connect();
  send(1);
  EXPECT_EQ(stats.sent(), 1u);
  Odometry got{};
  ASSERT_TRUE(in.isNew());
  got = in.get();
  EXPECT_EQ(got.x, 1.0);

  // Two samples the cycle never read: the in-port's ring overwrites as a put would, and says so.
  send(2);
  send(3);
  EXPECT_EQ(stats.sent(), 3u);
  EXPECT_EQ(in.tally().overwrittenUnread, 1u);
  EXPECT_EQ(in.getRef().x, 3.0);

  in.refuse = true;
  send(4);
  EXPECT_EQ(stats.sent(), 3u);
  EXPECT_EQ(stats.failed(RTC::FAILURE_OTHER), 1u);
  EXPECT_EQ(provider.refusedCount(), 1u);
  EXPECT_EQ(provider.receivedCount(), 3u);
  // The reader's side of the same connector tells the same story.
  const RTC::ConnectorStats reader = readerHealth();
  EXPECT_EQ(reader.written, 4u);
  EXPECT_EQ(reader.sent, 3u);
  EXPECT_EQ(reader.failed.other, 1u);
}

// A two-way push waits for the reader's answer as long as a put waits for its reply (the call
// timeout) and no longer: a reader held past the bound costs a TIMEOUT, which pauses the connector;
// one that answers within it, however late, has the sample sent.
TEST_F(ShmRoad, ATwoWayPushWaitsForTheAnswerUpToTheCallTimeout) {
  struct Case {
    const char* name;
    std::chrono::milliseconds bound;
    std::chrono::milliseconds held;  // then the reader takes the sample
    bool sent;
  };
  const Case cases[] = {
      {"held past the bound", 100ms, 600ms, false},
      {"answers after more than a second, within the bound", 60s, 1500ms, true},
  };
  struct RestoreBound {
    ~RestoreBound() {
      RTC::ShmInPortProvider::setAnswerTimeoutNs(RTC::ShmInPortProvider::kDefaultAnswerTimeoutNs);
    }
  } restore;
  connect();
  double x = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RTC::ShmInPortProvider::setAnswerTimeoutNs(std::chrono::nanoseconds(c.bound).count());
    const std::uint64_t sentBefore = stats.sent();
    const std::uint64_t timeoutsBefore = stats.failed(RTC::FAILURE_TIMEOUT);
    in.hold = true;
    std::thread release([&] {
      std::this_thread::sleep_for(c.held);
      in.hold = false;
    });
    send(++x);
    release.join();
    EXPECT_EQ(stats.sent() - sentBefore, c.sent ? 1u : 0u);
    EXPECT_EQ(stats.failed(RTC::FAILURE_TIMEOUT) - timeoutsBefore, c.sent ? 0u : 1u);
    // The reader stores the sample once let go, answered or not.
    ASSERT_TRUE(waitFor([&] { return in.isNew() && in.getRef().x == x; }, 5s, 1ms));
    in.get();
  }
}

TEST_F(ShmRoad, OnewayPushesGoIntoTheRingWithoutWaiting) {
  connect("oneway");
  in.hold = true;
  // More than the ring holds: the writer laps the frozen reader instead of waiting for it.
  for (int i = 1; i <= 200; ++i) send(i);
  EXPECT_EQ(stats.sent(), 200u);
  in.hold = false;
  // A copy under the buffer's lock: the reader may still be storing the samples behind this one.
  ASSERT_TRUE(waitFor(
      [&] {
        Odometry newest{};
        in.readNewest(newest);
        return newest.x == 200.0;
      },
      5s, 1ms));
}

// A writer that goes without a word (its process killed: the kernel drops its lock just as when
// the mapping closes here) leaves a reader that notices and says so in its health.
TEST_F(ShmRoad, AReaderNoticesItsWriterIsGone) {
  connect();
  send(1);
  EXPECT_EQ(readerHealth().health.state, RTC::CONNECTOR_FLOWING);
  { RTC::InPortShmConsumer<Odometry> gone(std::move(consumer)); }
  ASSERT_TRUE(waitFor([&] { return readerHealth().failed.comm_failure == 1; }, 5s, 5ms));
  EXPECT_EQ(readerHealth().health.state, RTC::CONNECTOR_FAILING);
}

// Processes of two hosts may share a file system (network namespaces, containers with one /tmp):
// a segment offered by an in-port of another host name is refused, and the connector goes by CORBA.
TEST_F(ShmRoad, AnOfferFromAnotherHostIsRefused) {
  NVUtil::appendString(props, "dataport.interface_type", "CORBA_Any");
  NVUtil::appendString(props, "dataport.dataflow_type", "Push");
  struct Automatic {
    Automatic() { RTC::ShmInPortProvider::setAutomatic(true); }
    ~Automatic() { RTC::ShmInPortProvider::setAutomatic(false); }
  } automatic;
  provider.publishInterface(props);
  const CORBA::Long at = NVUtil::find_index(props, "dataport.shared_memory.host");
  ASSERT_GE(at, 0) << "the offer names no host";
  props[at].value <<= "another-host";
  std::string reason;
  EXPECT_FALSE(consumer.subscribe(props, reason));
  EXPECT_NE(reason.find("runs on host \"another-host\", not on this one"), std::string::npos) << reason;
}

struct Tampering {
  const char* name;
  void (*apply)(const std::string& dir, const std::string& file);
  const char* refusal;
};

void PrintTo(const Tampering& c, std::ostream* os) { *os << c.name; }

class TamperedSegment : public ::testing::TestWithParam<Tampering> {};

TEST_P(TamperedSegment, IsRefusedWithTheReason) {
  PrivateDir dir;
  RTC::ShmSegment reader;
  ASSERT_TRUE(reader.create(dir.path, 4096).ok);
  const std::string file = reader.path().substr(reader.path().rfind('/') + 1);
  GetParam().apply(dir.path, file);
  RTC::ShmSegment writer;
  const RTC::Outcome opened = writer.open(dir.path + "/" + file, 4096);
  EXPECT_FALSE(opened.ok);
  EXPECT_NE(opened.reason.find(GetParam().refusal), std::string::npos) << opened.reason;
}

INSTANTIATE_TEST_SUITE_P(
    ShmRoad, TamperedSegment,
    ::testing::Values(Tampering{"FileOpenToGroup",
                                [](const std::string& d, const std::string& f) {
                                  ::chmod((d + "/" + f).c_str(), 0640);
                                },
                                "open to other users"},
                      Tampering{"DirectoryOpenToOthers",
                                [](const std::string& d, const std::string&) { ::chmod(d.c_str(), 0755); },
                                "open to other users"},
                      Tampering{"FileIsALink",
                                [](const std::string& d, const std::string& f) {
                                  const std::string path = d + "/" + f;
                                  ::rename(path.c_str(), (path + ".real").c_str());
                                  EXPECT_EQ(::symlink((path + ".real").c_str(), path.c_str()), 0);
                                },
                                "link"},
                      Tampering{"WrongSize",
                                [](const std::string& d, const std::string& f) {
                                  EXPECT_EQ(::truncate((d + "/" + f).c_str(), 8192), 0);
                                },
                                "bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
