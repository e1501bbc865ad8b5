#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::tools {

// A file that cannot be read as MCAP at all; the message is one line naming the file and why.
class McapError : public std::runtime_error {
 public:
  explicit McapError(const std::string& reason) : std::runtime_error(reason) {}
};

struct McapSchema {
  std::uint16_t id = 0;
  std::string name, encoding, data;
};

struct McapChannel {
  std::uint16_t id = 0, schemaId = 0;
  std::string topic, messageEncoding;
  std::map<std::string, std::string> metadata;
};

struct McapMessage {
  std::uint16_t channelId = 0;
  std::uint32_t sequence = 0;
  std::uint64_t logTime = 0, publishTime = 0;
  std::vector<std::uint8_t> data;
};

// What a scan found besides the messages.
struct McapScan {
  std::map<std::uint16_t, McapSchema> schemas;
  std::map<std::uint16_t, McapChannel> channels;
  std::map<std::uint16_t, std::uint64_t> messageCounts;
  std::uint64_t messages = 0;  // of every channel
  std::uint64_t firstLogTime = 0, lastLogTime = 0;
  std::uint64_t chunks = 0;
  bool complete = false;  // footer and closing magic found: the file was closed cleanly
  std::string cutReason;  // when not complete: where the file ends early
};

// Reads an MCAP file front to back, the way a file cut short by a crash must be read: schemas and
// channels as they come, each chunk only once it is whole and its CRC matches, and everything up
// to the last complete record. Messages go to `onMessage` in file order; returning false stops the
// scan early. Throws McapError for a file that is not MCAP, is cut inside its header, or holds a
// corrupted or malformed record: a chunk or attachment whose CRC does not match, a map whose length
// disagrees with its record, a channel or schema defined twice differently (the summary's copy
// against the data section's), a message of an unknown channel, a record type a chunk may not hold.
// Linear in the file's size, whatever the number of channels.
McapScan scanMcap(const std::string& path, const std::function<bool(const McapMessage&)>& onMessage);

}  // namespace vantrel::tools
