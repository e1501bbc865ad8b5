#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "idl/MyDataType.h"

namespace vantrel::tools {

// The two CDR framings an odometry sample travels in outside the ORB:
// - a CORBA encapsulation (byte-order octet, then the members aligned from the encapsulation's
//   first octet): what a port tap hands out;
// - the 4-octet representation header of a serialized payload (00 01 = plain CDR, little endian;
//   00 00 = big endian), then the members aligned from the octet after the header: what recordings
//   hold, so that any reader of that format decodes them.

// False when the octets are not a whole TimedOdometry encapsulation.
bool decodeEncapsulation(const std::uint8_t* data, std::size_t size, RTC::TimedOdometry& out);

// 36 octets: header 00 01 00 00, tm.sec, tm.nsec, x, y, theta (little endian, no padding).
std::vector<std::uint8_t> encodePayload(const RTC::TimedOdometry& sample);
// Either byte order. False (and a reason) for another representation or a short buffer.
bool decodePayload(const std::uint8_t* data, std::size_t size, RTC::TimedOdometry& out, std::string& reason);

// The schema of recordings: the scoped type name and a self-contained IDL text defining it.
extern const char* const kTimedOdometrySchemaName;  // "RTC::TimedOdometry"
extern const char* const kTimedOdometrySchemaIdl;
extern const char* const kTimedOdometryRepositoryId;  // "IDL:RTC/TimedOdometry:1.0"

}  // namespace vantrel::tools
