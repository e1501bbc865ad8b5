#pragma once

#include <string>

#include "NavMsgsOdometry.h"
#include "idl/MyDataType.h"

namespace vantrel_dds {

// RTC::TimedOdometry as nav_msgs/msg/Odometry, mapped as the ros2 recordings map it: stamp, x, y,
// the heading as the planar quaternion (0, 0, sin(theta/2), cos(theta/2)), zero twist and
// covariance. The message's strings point into `frameId` and `childFrameId`, which must outlive it.
nav_msgs_msg_dds__Odometry_ toDds(const RTC::TimedOdometry& sample, const std::string& frameId,
                                  const std::string& childFrameId);

// Back: the heading is the quaternion's yaw, in [-pi, pi]. False for a stamp RTC::Time cannot hold
// (negative seconds, or nanoseconds of a second or more).
bool fromDds(const nav_msgs_msg_dds__Odometry_& message, RTC::TimedOdometry& out);

}  // namespace vantrel_dds
