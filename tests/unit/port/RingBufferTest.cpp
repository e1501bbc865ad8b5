#include "port/RingBuffer.h"

#include <gtest/gtest.h>

#include <memory>

#include "TestSample.h"
#include "idl/MyDataType.h"

// The one sample type the system moves must instantiate every member.
template class RTC::RingBuffer<RTC::TimedOdometry>;

namespace {

using porttest::Sample;
using porttest::sampleOf;
using Buffer = RTC::RingBuffer<Sample>;

struct LengthCase {
  std::int32_t requested;
  std::int32_t slots;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << "length " << c.requested; }

class RingBufferLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RingBufferLength, RaisesShortRequestsToTwoSlotsAndStartsWithNothingUnread) {
  Buffer buffer(GetParam().requested);
  EXPECT_EQ(buffer.length(), GetParam().slots);
  EXPECT_FALSE(buffer.isNew());
  EXPECT_TRUE(buffer.isEmpty());
  EXPECT_FALSE(buffer.isFull());

  // Reading a fresh buffer still succeeds, with the all-zero sample, and leaves it empty.
  Sample out = sampleOf(99);
  EXPECT_TRUE(buffer.read(out));
  EXPECT_EQ(out, (Sample{0, 0.0, 0.0}));
  EXPECT_TRUE(buffer.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Requests, RingBufferLength,
                         ::testing::Values(LengthCase{0, 2}, LengthCase{1, 2}, LengthCase{-3, 2},
                                           LengthCase{2, 2}, LengthCase{5, 5}));

struct OverwriteCase {
  std::int32_t length;
  int writes;
};

void PrintTo(const OverwriteCase& c, std::ostream* os) {
  *os << c.writes << " writes into " << c.length << " slots";
}

class RingBufferOverwrite : public ::testing::TestWithParam<OverwriteCase> {};

// However far the writer laps the ring, a read sees only the newest sample, and once.
TEST_P(RingBufferOverwrite, ReadDeliversOnlyTheNewestSample) {
  Buffer buffer(GetParam().length);
  for (int i = 1; i <= GetParam().writes; ++i) {
    EXPECT_TRUE(buffer.write(sampleOf(i)));
  }
  EXPECT_TRUE(buffer.isNew());
  Sample out{};
  EXPECT_TRUE(buffer.read(out));
  EXPECT_EQ(out, sampleOf(GetParam().writes));
  EXPECT_FALSE(buffer.isNew());

  // A second read is not refused: it delivers the same newest sample again.
  Sample again{};
  EXPECT_TRUE(buffer.read(again));
  EXPECT_EQ(again, sampleOf(GetParam().writes));
}

INSTANTIATE_TEST_SUITE_P(Laps, RingBufferOverwrite,
                         ::testing::Values(OverwriteCase{2, 1}, OverwriteCase{2, 2}, OverwriteCase{2, 3},
                                           OverwriteCase{3, 7}, OverwriteCase{8, 8}, OverwriteCase{8, 17}));

TEST(RingBuffer, GetRefLeavesTheSampleUnreadAndGetMarksItRead) {
  Buffer buffer(4);
  buffer.put(sampleOf(1));
  EXPECT_EQ(buffer.getRef(), sampleOf(1));
  EXPECT_EQ(buffer.getRef(), sampleOf(1));
  EXPECT_TRUE(buffer.isNew());

  EXPECT_EQ(buffer.get(), sampleOf(1));
  EXPECT_FALSE(buffer.isNew());
  EXPECT_TRUE(buffer.isEmpty());

  buffer.put(sampleOf(2));
  EXPECT_TRUE(buffer.isNew());
  EXPECT_EQ(buffer.getRef(), sampleOf(2));
}

// The record has no constructor of its own, so only the buffer's value-initialisation makes a
// fresh slot all zero.
TEST(RingBuffer, FreshOdometrySlotIsTheAllZeroRecord) {
  auto buffer = std::make_unique<RTC::RingBuffer<RTC::TimedOdometry>>(64);
  RTC::TimedOdometry out;
  out.tm.sec = 1;
  out.tm.nsec = 2;
  out.x = out.y = out.theta = 3.0;
  EXPECT_TRUE(buffer->read(out));
  EXPECT_EQ(out.tm.sec, 0u);
  EXPECT_EQ(out.tm.nsec, 0u);
  EXPECT_EQ(out.x, 0.0);
  EXPECT_EQ(out.y, 0.0);
  EXPECT_EQ(out.theta, 0.0);
}

}  // namespace
