#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/recording/McapWriter.h"

namespace vantrel::tools {

// One recording as a series of whole MCAP files: with no split limit it is the one file `path`;
// with one, NAME_0.mcap, NAME_1.mcap, ... (NAME: `path` without ".mcap"), a new file begun before a
// message that would carry the open one past `splitBytes` or make its log times span `splitNs`. Every file
// holds every schema and channel, with the same ids, and is closed whole, so each reads on its own.
//
// Owner: one thread. Failures to write throw std::runtime_error with a one-line reason.
class McapSeries {
 public:
  struct Options {
    std::uint64_t splitBytes = 0;  // 0: no limit
    std::uint64_t splitNs = 0;     // 0: no limit
    ChunkCompression compression = ChunkCompression::None;
    std::string profile;  // the header's profile of every file ("ros2" for rosbag2's)
  };

  McapSeries(std::string path, Options options);

  std::uint16_t addSchema(const std::string& name, const std::string& encoding, const std::string& data);
  std::uint16_t addChannel(std::uint16_t schemaId, const std::string& topic,
                           const std::string& messageEncoding,
                           const std::map<std::string, std::string>& metadata);
  void write(std::uint16_t channelId, std::uint64_t logTime, std::uint64_t publishTime,
             const std::vector<std::uint8_t>& data);
  void flushChunk();
  void close();

  // Of the whole series.
  std::uint64_t messageCount() const { return earlierMessages_ + writer_->messageCount(); }
  std::uint64_t bytesWritten() const { return earlierBytes_ + writer_->bytesWritten(); }
  // Every file begun so far, the open one last.
  const std::vector<std::string>& files() const { return files_; }

 private:
  struct Schema {
    std::string name, encoding, data;
  };
  struct Channel {
    std::uint16_t schemaId;
    std::string topic, messageEncoding;
    std::map<std::string, std::string> metadata;
  };

  bool split() const { return options_.splitBytes != 0 || options_.splitNs != 0; }
  void open();

  std::string path_;
  Options options_;
  std::vector<Schema> schemas_;
  std::vector<Channel> channels_;
  std::vector<std::string> files_;
  std::unique_ptr<McapWriter> writer_;
  bool fileHasMessages_ = false;
  std::uint64_t fileFirstLog_ = 0, fileLastLog_ = 0;  // the open file's earliest and latest log times
  std::uint64_t earlierMessages_ = 0, earlierBytes_ = 0;
};

}  // namespace vantrel::tools
