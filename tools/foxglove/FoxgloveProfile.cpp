/*
 * Maps a profile name to the schema texts a channel is advertised with and to the function that
 * encodes one odometry sample to match them.
 */
#include "tools/foxglove/FoxgloveProfile.h"

#include "tools/client/ToolError.h"
#include "tools/recording/OdometryCdr.h"
#include "tools/recording/Ros2Odometry.h"

namespace vantrel::tools {

ChannelProfile channelProfile(const std::string& name, const std::string& frameId,
                              const std::string& childFrameId) {
  if (name == "vantrel") {
    return {name, vantrel::tools::kTimedOdometrySchemaName, "omgidl", vantrel::tools::kTimedOdometrySchemaIdl,
            [](const RTC::TimedOdometry& s) { return vantrel::tools::encodePayload(s); }};
  }
  if (name == "ros2") {
    // The frame ids are captured by copy because encode outlives this call's arguments; the
    // vantrel encoder needs neither.
    return {name, vantrel::tools::kRos2OdometrySchemaName, "ros2msg",
            vantrel::tools::ros2OdometrySchemaText(), [frameId, childFrameId](const RTC::TimedOdometry& s) {
              return vantrel::tools::encodeRos2Odometry(s, frameId, childFrameId);
            }};
  }
  throw ToolError("--profile " + name + ": choose vantrel or ros2");
}

}  // namespace vantrel::tools
