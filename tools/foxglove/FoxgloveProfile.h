#pragma once

// How odometry is typed on the channels `mwctl foxglove` advertises: as our recordings store it
// (RTC::TimedOdometry, OMG IDL schema) or as ROS 2 types it (nav_msgs/msg/Odometry, ros2msg schema).
// Both are CDR messages; a viewer decodes either with the schema of the channel.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "idl/MyDataType.h"

namespace vantrel::tools {

struct ChannelProfile {
  std::string name;  // "vantrel" or "ros2"
  std::string schemaName;
  std::string schemaEncoding;
  std::string schema;
  std::function<std::vector<std::uint8_t>(const RTC::TimedOdometry&)> encode;
};

// Throws ToolError for a profile this build does not have.
ChannelProfile channelProfile(const std::string& name, const std::string& frameId,
                              const std::string& childFrameId);

}  // namespace vantrel::tools
