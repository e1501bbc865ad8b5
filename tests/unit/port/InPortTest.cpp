#include "port/InPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "TestSample.h"
#include "idl/MyDataType.h"

template class RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer>;

namespace {

using porttest::Sample;
using porttest::sampleOf;
using Port = RTC::InPort<Sample, RTC::RingBuffer>;

const Sample kZero{0, 0.0, 0.0};

TEST(InPort, ReadDeliversTheNewestSampleIntoTheBoundVariableAndRepeatsItWhenNothingArrived) {
  Sample bound = sampleOf(77);
  Port port("OdometryIn", bound, 1);
  EXPECT_STREQ(port.name(), "OdometryIn");
  EXPECT_EQ(port.length(), 2);

  // Before the first store the newest slot is the all-zero sample.
  EXPECT_EQ(port.read(), kZero);
  EXPECT_EQ(bound, kZero);

  EXPECT_TRUE(port.write(sampleOf(1)));
  EXPECT_TRUE(port.write(sampleOf(2)));
  EXPECT_EQ(port.read(), sampleOf(2));
  EXPECT_EQ(bound, sampleOf(2));
  EXPECT_FALSE(port.isNew());

  bound = sampleOf(77);
  EXPECT_EQ(port.read(), sampleOf(2)) << "an empty in-port still delivers its newest slot";
  EXPECT_EQ(bound, sampleOf(2));
}

struct WaitCase {
  const char* name;
  bool writeFirst;  // store and take one sample, so that the read below finds it stale
  bool readBlocking;
  std::int32_t readTimeoutUsec;
  bool writeBlocking;
  std::int32_t writeTimeoutUsec;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class InPortWait : public ::testing::TestWithParam<WaitCase> {};

// A limited wait on an empty port gives up and delivers the stale newest slot.
TEST_P(InPortWait, ReturnsWithTheNewestSampleWhenNothingNewArrives) {
  const WaitCase& c = GetParam();
  Sample bound{};
  Port port("In", bound, 4, c.readBlocking, c.writeBlocking, c.readTimeoutUsec, c.writeTimeoutUsec);
  Sample expected = kZero;
  if (c.writeFirst) {
    EXPECT_TRUE(port.write(sampleOf(7)));
    (void)port.read();
    expected = sampleOf(7);
  }
  EXPECT_EQ(port.read(), expected);
  EXPECT_EQ(bound, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, InPortWait,
    ::testing::Values(WaitCase{"LimitedStale", true, true, 100000, false, 0},
                      WaitCase{"LimitedNeverWritten", false, true, 100000, false, 0},
                      WaitCase{"ZeroLimit", true, true, 0, false, 0},
                      // The ring never fills, so even an unlimited write wait stores at once.
                      WaitCase{"UnlimitedWriteWait", true, false, 0, true, -1}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// Two writers (the ORB threads) against the one reader (the execution context).
TEST(InPortThreads, ReaderTakesEachSampleAtMostOnceAndWhole) {
  constexpr int kPerWriter = 20000;
  constexpr int kWriters = 2;
  Sample bound{};
  Port port("In", bound, 2);
  RTC::BufferBase<Sample>& transport = port;

  std::atomic<int> writersDone{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 1; i <= kPerWriter; ++i) {
        transport.write(sampleOf(static_cast<std::int64_t>(w) * kPerWriter + i));
      }
      ++writersDone;
    });
  }

  std::vector<std::int64_t> seen;
  bool allWhole = true;
  auto drain = [&] {
    if (port.isNew()) {
      const Sample s = port.read();
      allWhole = allWhole && porttest::isWhole(s) && s == bound;
      seen.push_back(s.seq);
    }
  };
  while (writersDone.load() < kWriters) {
    drain();
  }
  for (auto& t : writers) {
    t.join();
  }
  drain();

  EXPECT_TRUE(allWhole);
  EXPECT_FALSE(port.isNew());
  ASSERT_FALSE(seen.empty());
  // Each writer's samples appear in the order written: the reader only ever moves forward.
  for (int w = 0; w < kWriters; ++w) {
    std::vector<std::int64_t> mine;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(mine),
                 [&](std::int64_t seq) { return (seq - 1) / kPerWriter == w; });
    EXPECT_TRUE(std::adjacent_find(mine.begin(), mine.end(), std::greater_equal<>()) == mine.end())
        << "writer " << w << ": a sample was delivered twice or out of order";
  }
}

}  // namespace
