#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "idl/MyDataType.h"

namespace vantrel::tools {

// An odometry sample as ROS 2 types it: nav_msgs/msg/Odometry in plain CDR (the 4-octet
// representation header 00 01 00 00, then the members aligned from the octet after it), which is
// what rosbag2 records and what ROS 2 nodes send on DDS.
//
// Mapping: header.stamp = the sample's stamp; pose.pose.position = (x, y, 0); orientation = the
// planar heading theta as the quaternion (0, 0, sin(theta/2), cos(theta/2)); twist and both
// covariances are zero. Decoding takes the heading back as the yaw of the quaternion, in
// [-pi, pi]: a heading recorded outside that range comes back wrapped into it.

extern const char* const kRos2OdometrySchemaName;  // "nav_msgs/msg/Odometry"

// The ros2msg schema text as rosbag2 writes it: the message's definition, then each type it uses,
// each introduced by a line of 80 '=' and a line "MSG: package/Type".
std::string ros2OdometrySchemaText();

// A stamp past what ROS 2's int32 seconds hold is written as the latest time they hold.
std::vector<std::uint8_t> encodeRos2Odometry(const RTC::TimedOdometry& sample, const std::string& frameId,
                                             const std::string& childFrameId);

// Either byte order. False (and a one-line reason) for another representation, a buffer that is
// short or whose strings overrun it, or a stamp RTC::Time cannot hold (negative seconds,
// nanoseconds of a second or more).
bool decodeRos2Odometry(const std::uint8_t* data, std::size_t size, RTC::TimedOdometry& out,
                        std::string& reason);

}  // namespace vantrel::tools
