/*
 * Converts one odometry sample between the RTC type and the DDS message with two plain functions
 * that share no state; toDds clamps a stamp it cannot express, while fromDds rejects one.
 */
#include "tools/dds-bridge/DdsOdometry.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace vantrel_dds {

nav_msgs_msg_dds__Odometry_ toDds(const RTC::TimedOdometry& sample, const std::string& frameId,
                                  const std::string& childFrameId) {
  constexpr auto kLatest = static_cast<CORBA::ULong>(std::numeric_limits<std::int32_t>::max());
  nav_msgs_msg_dds__Odometry_ message{};
  const bool representable = sample.tm.sec <= kLatest;
  // Seconds are signed in the message: 2147483648 would come out negative, so it is sent as
  // 2147483647 s and 999999999 ns, the latest stamp that fits.
  message.header.stamp.sec = static_cast<std::int32_t>(representable ? sample.tm.sec : kLatest);
  message.header.stamp.nanosec = representable ? sample.tm.nsec : 999999999U;
  // Cyclone only reads the strings it is handed.
  message.header.frame_id = const_cast<char*>(frameId.c_str());
  message.child_frame_id = const_cast<char*>(childFrameId.c_str());
  message.pose.pose.position.x = sample.x;
  message.pose.pose.position.y = sample.y;
  message.pose.pose.orientation.z = std::sin(sample.theta / 2);
  message.pose.pose.orientation.w = std::cos(sample.theta / 2);
  return message;
}

bool fromDds(const nav_msgs_msg_dds__Odometry_& message, RTC::TimedOdometry& out) {
  if (message.header.stamp.sec < 0 || message.header.stamp.nanosec >= 1000000000U) return false;
  out.tm.sec = static_cast<CORBA::ULong>(message.header.stamp.sec);
  out.tm.nsec = message.header.stamp.nanosec;
  out.x = message.pose.pose.position.x;
  out.y = message.pose.pose.position.y;
  const auto& q = message.pose.pose.orientation;
  // For a planar quaternion this is atan2(sin(theta), cos(theta)), so a heading of 3*pi/2 comes
  // back as -pi/2.
  out.theta = std::atan2(2 * (q.w * q.z + q.x * q.y), 1 - 2 * (q.y * q.y + q.z * q.z));
  return true;
}

}  // namespace vantrel_dds
