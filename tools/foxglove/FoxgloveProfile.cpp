#include "tools/foxglove/FoxgloveProfile.h"

#include "tools/client/ToolError.h"
#include "tools/recording/OdometryCdr.h"

#if __has_include("tools/common/Ros2Odometry.h")
#include "tools/common/Ros2Odometry.h"
#define VANTREL_HAS_ROS2_ODOMETRY 1
#endif

namespace vantrel::tools {

ChannelProfile channelProfile(const std::string& name, const std::string& frameId,
                              const std::string& childFrameId) {
  if (name == "vantrel") {
    return {name, vantrel::tools::kTimedOdometrySchemaName, "omgidl", vantrel::tools::kTimedOdometrySchemaIdl,
            [](const RTC::TimedOdometry& s) { return vantrel::tools::encodePayload(s); }};
  }
  if (name == "ros2") {
#ifdef VANTREL_HAS_ROS2_ODOMETRY
    return {name, vantrel::tools::kRos2OdometrySchemaName, "ros2msg",
            vantrel::tools::ros2OdometrySchemaText(), [frameId, childFrameId](const RTC::TimedOdometry& s) {
              return vantrel::tools::encodeRos2Odometry(s, frameId, childFrameId);
            }};
#else
    (void)frameId;
    (void)childFrameId;
    throw ToolError("--profile ros2 is not in this build of mwctl (it lacks the ROS 2 odometry encoder)");
#endif
  }
  throw ToolError("--profile " + name + ": choose vantrel or ros2");
}

}  // namespace vantrel::tools
