/*
 * Turns a profile name into a set of schema strings and one flag; that flag then decides how
 * topics are spelled and how samples become bytes. Reading needs no profile object:
 * odometryDecoderFor picks a decoder from the strings a recorded channel carries. Its name and
 * encoding pairs mirror those set in named, so a change to one side alone leaves recordings that
 * find no decoder.
 */
#include "tools/recording/RecordingProfile.h"

#include <cctype>

#include "tools/recording/OdometryCdr.h"
#include "tools/recording/Ros2Odometry.h"

namespace vantrel::tools {

const char* const kRecordingProfileNames = "vantrel or ros2";

std::optional<RecordingProfile> RecordingProfile::named(const std::string& name, const std::string& frameId,
                                                        const std::string& childFrameId) {
  RecordingProfile profile;
  profile.frameId_ = frameId;
  profile.childFrameId_ = childFrameId;
  if (name == "vantrel") {
    profile.schemaName_ = kTimedOdometrySchemaName;
    profile.schemaEncoding_ = "omgidl";
    profile.schemaText_ = kTimedOdometrySchemaIdl;
    return profile;
  }
  if (name == "ros2") {
    profile.ros2_ = true;
    profile.headerProfile_ = "ros2";
    profile.schemaName_ = kRos2OdometrySchemaName;
    profile.schemaEncoding_ = "ros2msg";
    profile.schemaText_ = ros2OdometrySchemaText();
    return profile;
  }
  return std::nullopt;
}

std::string RecordingProfile::topic(const std::string& portFullName) const {
  if (!ros2_) return portFullName;
  // A ROS 2 name is tokens of letters, digits and '_' between slashes.
  std::string topic = "/";
  for (const char c : portFullName) {
    // "ARM0.out-pos" becomes "/ARM0/out_pos". Ports that differ only in replaced characters get
    // the same topic. The cast matters because isalnum is undefined for negative char values.
    topic += c == '.' ? '/' : (std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
  }
  return topic;
}

std::vector<std::uint8_t> RecordingProfile::encode(const RTC::TimedOdometry& sample) const {
  return ros2_ ? encodeRos2Odometry(sample, frameId_, childFrameId_) : encodePayload(sample);
}

OdometryDecoder odometryDecoderFor(const std::string& schemaName, const std::string& schemaEncoding,
                                   const std::string& messageEncoding) {
  if (messageEncoding != "cdr") return nullptr;
  if (schemaName == kTimedOdometrySchemaName && schemaEncoding == "omgidl") return decodePayload;
  if (schemaName == kRos2OdometrySchemaName && schemaEncoding == "ros2msg") return decodeRos2Odometry;
  return nullptr;
}

}  // namespace vantrel::tools
