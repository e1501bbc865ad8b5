// nav_msgs/msg/Odometry in plain CDR: the layout ROS 2 readers expect, the heading through the
// quaternion and back, and what the decoder refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tools/recording/Ros2Odometry.h"

namespace {

using vantrel::tools::decodeRos2Odometry;
using vantrel::tools::encodeRos2Odometry;

// Only the heading varies between callers. x and y differ in value and sign, so swapped fields
// would show, and s{} zeroes the members not set here, which the tests' zero checks rely on.
RTC::TimedOdometry sample(double theta) {
  RTC::TimedOdometry s{};
  s.tm.sec = 1700000000;
  s.tm.nsec = 123456789;
  s.x = 12.5;
  s.y = -3.25;
  s.theta = theta;
  return s;
}

// Copies the octets out because offsets such as 44 are not multiples of 8, so a cast to double*
// could be misaligned. The value is read in host byte order, which matches the payload only on a
// little-endian machine.
double doubleAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  double value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// With frame ids "odom" and "base_link" the strings end at payload offset 34, so the pose starts at
// the next multiple of 8 counted from the octet after the header: 40 (buffer offset 44).
constexpr std::size_t kPose = 44;
// 4 octets of header, 40 up to the pose, then 85 doubles: 7 of pose and 36 of its covariance, 6 of
// twist and 36 of its covariance, 724 octets in all.
constexpr std::size_t kSize = 4 + 40 + 85 * 8;

TEST(Ros2Odometry, HeadingGoesThroughThePlanarQuaternionAndComesBack) {
  struct Row {
    const char* name;
    double theta;
  };
  const double pi = std::acos(-1.0);
  // The half turn is the edge: z is 1 and w only about 6e-17, yet the heading must come back as
  // +pi, since the comparison below does not wrap -pi round to it.
  const std::vector<Row> rows = {
      {"zero", 0.0}, {"quarter left", pi / 2}, {"quarter right", -pi / 2}, {"half turn", pi}, {"small", 0.1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto bytes = encodeRos2Odometry(sample(row.theta), "odom", "base_link");
    ASSERT_EQ(bytes.size(), kSize);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<std::uint8_t>{0, 1, 0, 0}));
    EXPECT_EQ(doubleAt(bytes, kPose), 12.5);
    EXPECT_EQ(doubleAt(bytes, kPose + 8), -3.25);
    EXPECT_EQ(doubleAt(bytes, kPose + 16), 0.0);
    EXPECT_EQ(doubleAt(bytes, kPose + 24), 0.0);  // quaternion x, y
    EXPECT_EQ(doubleAt(bytes, kPose + 32), 0.0);
    EXPECT_DOUBLE_EQ(doubleAt(bytes, kPose + 40), std::sin(row.theta / 2));
    EXPECT_DOUBLE_EQ(doubleAt(bytes, kPose + 48), std::cos(row.theta / 2));
    // From offset 100 to 724 lie 78 doubles, both covariances and the twist, which must all be
    // zero.
    for (std::size_t at = kPose + 56; at < kSize; at += 8) EXPECT_EQ(doubleAt(bytes, at), 0.0) << at;

    RTC::TimedOdometry back{};
    std::string reason;
    ASSERT_TRUE(decodeRos2Odometry(bytes.data(), bytes.size(), back, reason)) << reason;
    EXPECT_EQ(back.tm.sec, 1700000000U);
    EXPECT_EQ(back.tm.nsec, 123456789U);
    EXPECT_EQ(back.x, 12.5);
    EXPECT_EQ(back.y, -3.25);
    EXPECT_NEAR(back.theta, row.theta, 1e-12);
  }
}

// "map" with its NUL takes octets 16 to 19, so the next count follows at 20 without padding.
TEST(Ros2Odometry, FrameIdsAreCountedStringsWithTheirNul) {
  const auto bytes = encodeRos2Odometry(sample(0), "map", "");
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 12, 4);
  EXPECT_EQ(count, 4U);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 16), 4), std::string("map\0", 4));
  std::memcpy(&count, bytes.data() + 20, 4);
  EXPECT_EQ(count, 1U) << "an empty id is its NUL alone";
  EXPECT_EQ(bytes[24], 0);
  RTC::TimedOdometry back{};
  std::string reason;
  EXPECT_TRUE(decodeRos2Odometry(bytes.data(), bytes.size(), back, reason)) << reason;
}

// 0x80000000 is one past the int32 maximum. Both fields saturate, so the sample's own 123456789 ns
// is dropped and the stamp stays the latest representable.
TEST(Ros2Odometry, AStampPastInt32SecondsIsWrittenAsTheLatestOneRos2Holds) {
  RTC::TimedOdometry late = sample(0);
  late.tm.sec = 0x80000000U;
  const auto bytes = encodeRos2Odometry(late, "odom", "base_link");
  std::int32_t sec = 0;
  std::uint32_t nanosec = 0;
  std::memcpy(&sec, bytes.data() + 4, 4);
  std::memcpy(&nanosec, bytes.data() + 8, 4);
  EXPECT_EQ(sec, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(nanosec, 999999999U);
}

TEST(Ros2Odometry, RefusesWhatIsNotAWholeOdometryOrAStampRtcTimeHolds) {
  const auto good = encodeRos2Odometry(sample(1.0), "odom", "base_link");
  // Patches a copy at a buffer offset, so `good` stays intact for the other rows. The patch must
  // fit inside the message, as std::copy does not grow it.
  auto with = [&](std::size_t at, std::vector<std::uint8_t> patch) {
    auto bytes = good;
    std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t size;  // of the bytes, handed to the decoder
    const char* reason;
  };
  // Size 20 cuts "odom" just before its NUL at offset 20. The patch at offset 8 is 0x3b9aca00 in
  // little-endian order, exactly 1000000000, the first nanosecond count that is too large.
  const std::vector<Row> rows = {
      {"empty", {}, 0, "too short"},
      {"header only", good, 4, "too short"},
      {"cut in the strings", good, 20, "too short"},
      {"one byte short", good, good.size() - 1, "too short"},
      {"string overruns", with(12, {0xff, 0xff, 0xff, 0xff}), good.size(), "too short"},
      {"XCDR2", with(0, {0, 7}), good.size(), "not plain CDR"},
      {"negative seconds", with(4, {0xff, 0xff, 0xff, 0xff}), good.size(), "not a time RTC::Time holds"},
      {"a whole second of nanoseconds", with(8, {0x00, 0xca, 0x9a, 0x3b}), good.size(),
       "not a time RTC::Time holds"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The message encodes 1.0 and the sample starts at 2.0, so a decoder that wrote the heading
    // before refusing would be caught.
    RTC::TimedOdometry out = sample(2.0);
    std::string reason;
    EXPECT_FALSE(decodeRos2Odometry(row.bytes.empty() ? nullptr : row.bytes.data(), row.size, out, reason));
    EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
    EXPECT_EQ(out.theta, 2.0) << "a refused message leaves the sample as it was";
  }
}

}  // namespace
