#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "idl/MyDataType.h"

namespace vantrel::tools {

// How a recording types odometry: the MCAP header's profile, the one schema of the file, each
// port's channel topic and each message's bytes.
// - "vantrel": RTC::TimedOdometry (omgidl) as the hub carries it, topic = COMPONENT.PORT;
// - "ros2": nav_msgs/msg/Odometry (ros2msg) as rosbag2 writes it, topic = /COMPONENT/PORT (a
//   name ROS 2 accepts), the frame ids given.
class RecordingProfile {
 public:
  // Empty for a name that is none of the above.
  static std::optional<RecordingProfile> named(const std::string& name, const std::string& frameId = "odom",
                                               const std::string& childFrameId = "base_link");

  const std::string& headerProfile() const { return headerProfile_; }
  const std::string& schemaName() const { return schemaName_; }
  const std::string& schemaEncoding() const { return schemaEncoding_; }
  const std::string& schemaText() const { return schemaText_; }
  std::string topic(const std::string& portFullName) const;
  std::vector<std::uint8_t> encode(const RTC::TimedOdometry& sample) const;

 private:
  bool ros2_ = false;
  std::string headerProfile_, schemaName_, schemaEncoding_, schemaText_, frameId_, childFrameId_;
};

extern const char* const kRecordingProfileNames;  // "vantrel or ros2", for messages

// Reads one message of a recorded channel back into a sample; false with a one-line reason.
using OdometryDecoder = bool (*)(const std::uint8_t* data, std::size_t size, RTC::TimedOdometry& out,
                                 std::string& reason);
// The decoder of a channel of either profile; null for any other schema or message encoding.
OdometryDecoder odometryDecoderFor(const std::string& schemaName, const std::string& schemaEncoding,
                                   const std::string& messageEncoding);

}  // namespace vantrel::tools
