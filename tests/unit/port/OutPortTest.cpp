/*
 * Exercises an out-port over a ring buffer from the side of its writing owner, its readers and its
 * publishers. A write stores a sample, marks it unread and then notifies the publishers; the first
 * successful read clears that mark for everyone, so later reads are refused until the next write.
 * The sample numbers tell outcomes apart: positive ones are written, while negative ones mean an
 * untouched variable, a refused read or the underflow handler's value.
 */
#include "port/OutPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "TestSample.h"
#include "idl/MyDataType.h"

// Explicit instantiation compiles the template's members for this type, even those no test calls.
template class RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer>;

namespace {

using porttest::Sample;
using porttest::sampleOf;
using Port = RTC::OutPort<Sample, RTC::RingBuffer>;

// Reads the port from inside notify(), as a flushing publisher does: the sample must be readable
// by then, and a buffer lock still held would deadlock here.
class ReadingPublisher : public RTC::PublisherBase {
 public:
  explicit ReadingPublisher(RTC::BufferBase<Sample>& buffer) : buffer_(buffer) {}
  void update() override {
    Sample s{};
    const bool ok = buffer_.read(s);
    // A refused read is recorded as -1 instead of being skipped, so it shows up as a mismatch at
    // its own position in the list.
    delivered.push_back(ok ? s : sampleOf(-1));
  }
  std::vector<Sample> delivered;

 private:
  // Not owned: the port must outlive every update() call.
  RTC::BufferBase<Sample>& buffer_;
};

struct CountingPublisher : RTC::PublisherBase {
  void update() override { ++updates; }
  std::atomic<int> updates{0};
};

TEST(OutPort, ReadSucceedsOnlyForTheFirstReaderAfterEachWrite) {
  Sample bound{};
  Port port("OdometryOut0", bound, 0);
  EXPECT_STREQ(port.name(), "OdometryOut0");
  // A requested length of 0 yields a buffer of 2 slots.
  EXPECT_EQ(port.length(), 2);
  // The provider's get and a pushing consumer reach the same buffer.
  RTC::BufferBase<Sample>& consumer = port;
  RTC::BufferBase<Sample>& provider = port;

  Sample out = sampleOf(-7);
  EXPECT_FALSE(consumer.read(out));
  EXPECT_EQ(out, sampleOf(-7)) << "a failed read leaves the caller's variable alone";

  EXPECT_TRUE(port.write(sampleOf(1)));
  // Looking through getRef() takes nothing, so the sample is still unread for the read below.
  EXPECT_EQ(port.getRef(), sampleOf(1));
  EXPECT_EQ(port.getRef(), sampleOf(1));
  EXPECT_TRUE(port.isNew());
  EXPECT_TRUE(provider.read(out));
  EXPECT_EQ(out, sampleOf(1));
  out = sampleOf(-7);
  EXPECT_FALSE(consumer.read(out)) << "the unread flag is shared by all readers";
  EXPECT_EQ(out, sampleOf(-7));

  EXPECT_TRUE(port.write(sampleOf(2)));
  EXPECT_TRUE(port.write(sampleOf(3)));
  EXPECT_TRUE(consumer.read(out));
  EXPECT_EQ(out, sampleOf(3)) << "only the newest sample is delivered";
  EXPECT_FALSE(provider.read(out));
  EXPECT_EQ(bound, Sample{}) << "reads never touch the bound variable";
}

struct FixedUnderflow : RTC::UnderflowHandler<Sample> {
  Sample operator()() override { return sampleOf(-9); }
};

// A pulling peer is answered even when the port's read() refuses: readNewest() is the buffer's own
// take, past the port's hooks, and it marks what it takes as read like any other take.
TEST(OutPort, ReadNewestDeliversTheSampleThatReadRefusesAndMarksItRead) {
  Sample bound{};
  Port port("Out", bound, 4);
  FixedUnderflow underflow;
  port.setUnderflowHandler(&underflow);
  RTC::BufferBase<Sample>& provider = port;

  Sample out = sampleOf(-7);
  port.readNewest(out);
  EXPECT_EQ(out, Sample{}) << "before the first write the newest slot is the all-zero sample";
  EXPECT_EQ(port.tally().taken, 0u);

  port.write(sampleOf(1));
  ASSERT_TRUE(provider.read(out));
  EXPECT_FALSE(provider.read(out));
  EXPECT_EQ(out, sampleOf(-9)) << "read() consults the port's underflow handler";
  port.readNewest(out);
  EXPECT_EQ(out, sampleOf(1)) << "readNewest() delivers the newest sample, read or not";

  port.write(sampleOf(2));
  port.readNewest(out);
  EXPECT_EQ(out, sampleOf(2));
  EXPECT_TRUE(port.isEmpty()) << "an unread sample taken by readNewest() is read for every reader";
  EXPECT_FALSE(provider.read(out));
  // Trace of the tally: read() takes sample 1, the refused read and the repeated readNewest() add
  // nothing, and readNewest() takes sample 2, giving 2 written and 2 taken.
  const RTC::BufferTally tally = port.tally();
  EXPECT_EQ(tally.written, 2u);
  EXPECT_EQ(tally.taken, 2u) << "each written sample was taken once";
}

TEST(OutPort, EveryWriteNotifiesOnceAfterTheSampleCanBeRead) {
  Sample bound{};
  Port port("Out", bound, 8);
  auto publisher = std::make_shared<ReadingPublisher>(port);
  port.addPublisher(publisher);

  std::vector<Sample> written;
  for (int i = 1; i <= 6; ++i) {
    if (i % 2 == 0) {
      bound = sampleOf(i);
      EXPECT_TRUE(port.write());  // stores the bound variable
    } else {
      EXPECT_TRUE(port.write(sampleOf(i)));
    }
    written.push_back(sampleOf(i));
  }
  // No join or wait comes before this check, so it relies on notifications running within write()
  // itself.
  EXPECT_EQ(publisher->delivered, written);
  EXPECT_EQ(bound, sampleOf(6));
}

TEST(OutPortBlockingRead, LimitedWaitGivesUpWithoutDeliveringTheStaleSample) {
  for (const std::int32_t limitUsec : {0, 20000}) {
    SCOPED_TRACE(limitUsec);
    Sample bound{};
    Port port("Out", bound, 4);
    port.setReadWait(true, limitUsec);
    port.write(sampleOf(1));
    Sample out{};
    ASSERT_TRUE(port.read(out));
    // Without this reset, out would still hold sample 1 and a stale delivery would go unnoticed.
    out = sampleOf(-7);
    EXPECT_FALSE(port.read(out));
    EXPECT_EQ(out, sampleOf(-7));
  }
}

// One writer (the execution context) against two readers (publishers, ORB threads).
TEST(OutPortThreads, ReadersTakeEachSampleAtMostOnceAndWhole) {
  constexpr int kWrites = 20000;
  constexpr int kReaders = 2;
  Sample bound{};
  // With only 2 slots the writer keeps returning to storage the readers copy from, which gives
  // torn copies the best chance to appear.
  Port port("Out", bound, 2);
  auto counter = std::make_shared<CountingPublisher>();
  port.addPublisher(counter);
  RTC::BufferBase<Sample>& transport = port;

  std::atomic<bool> writerDone{false};
  std::vector<std::vector<std::int64_t>> seen(kReaders);
  // char rather than bool, because vector<bool> packs neighbours into shared bytes and the
  // readers' writes to their own entries would race.
  std::vector<char> allWhole(kReaders, 1);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    // r is copied because the loop changes it while the thread runs; everything else is referenced
    // and lives until the joins.
    readers.emplace_back([&, r] {
      auto drain = [&] {
        Sample s{};
        if (transport.read(s)) {
          allWhole[r] = allWhole[r] && porttest::isWhole(s);
          seen[r].push_back(s.seq);
        }
      };
      while (!writerDone.load()) {
        drain();
      }
      // The last write can land between a reader's failed read and its check of the flag. One more
      // read after seeing the flag is enough, since only the newest sample can be unread.
      drain();
    });
  }
  for (int i = 1; i <= kWrites; ++i) {
    bound = sampleOf(i);
    port.write();
  }
  writerDone = true;
  for (auto& t : readers) {
    t.join();
  }

  EXPECT_EQ(counter->updates.load(), kWrites);
  EXPECT_FALSE(port.isNew()) << "the last sample was left unread";
  std::vector<std::int64_t> all;
  for (int r = 0; r < kReaders; ++r) {
    EXPECT_TRUE(allWhole[r]) << "reader " << r << " saw a torn sample";
    // Sorted order still permits equal neighbours; the duplicate check on the merged list catches
    // those.
    EXPECT_TRUE(std::is_sorted(seen[r].begin(), seen[r].end()));
    all.insert(all.end(), seen[r].begin(), seen[r].end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end())
      << "a sample was delivered to more than one reader";
  ASSERT_FALSE(all.empty());
  // Readers may skip samples, so gaps are fine, but the final one, 20000, must have reached
  // somebody.
  EXPECT_EQ(all.back(), kWrites);
}

}  // namespace
