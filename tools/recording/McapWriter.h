#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/recording/Crc32.h"

namespace vantrel::tools {

// Writes an MCAP file: header, schemas and channels, messages in uncompressed chunks each followed
// by its message indexes, then on close() the data end, a summary (schemas, channels, chunk indexes,
// statistics) with its offsets, the footer and the closing magic.
//
// Crash safety: every chunk is written as one whole record, after its length is known, and flushed
// to the file with its indexes; a process that dies loses only the chunk still open, and a reader
// that scans the file in order gets every message up to the last complete chunk.
//
// Owner: one thread. Failures to write throw std::runtime_error with a one-line reason.
class McapWriter {
 public:
  // Creates (or truncates) the file. A chunk is closed once its records reach chunkBytes. The
  // header names `profile` (empty: none of MCAP's registered profiles; "ros2" for rosbag2's).
  explicit McapWriter(const std::string& path, std::size_t chunkBytes = 512 * 1024,
                      const std::string& profile = "");
  // Finishes the file if close() was not called (errors are swallowed there).
  ~McapWriter();

  McapWriter(const McapWriter&) = delete;
  McapWriter& operator=(const McapWriter&) = delete;

  std::uint16_t addSchema(const std::string& name, const std::string& encoding, const std::string& data);
  std::uint16_t addChannel(std::uint16_t schemaId, const std::string& topic,
                           const std::string& messageEncoding,
                           const std::map<std::string, std::string>& metadata);
  void write(std::uint16_t channelId, std::uint64_t logTime, std::uint64_t publishTime,
             const std::vector<std::uint8_t>& data);

  // Ends the open chunk now (if it holds anything) and flushes it to the file.
  void flushChunk();
  // Ends the file; idempotent.
  void close();

  std::uint64_t messageCount() const { return messageCount_; }
  std::uint64_t bytesWritten() const { return offset_ + chunk_.size(); }

 private:
  struct ChunkIndex {
    std::uint64_t start = 0, end = 0, offset = 0, length = 0, uncompressed = 0;
    std::map<std::uint16_t, std::uint64_t> indexOffsets;
    std::uint64_t indexLength = 0;
  };

  void emit(const std::vector<std::uint8_t>& bytes);  // to the file, counted and CRC'd
  void writeRecordTo(std::vector<std::uint8_t>& out, std::uint8_t opcode,
                     const std::vector<std::uint8_t>& body);

  std::string path_;
  std::FILE* file_ = nullptr;
  std::size_t chunkBytes_;
  std::uint64_t offset_ = 0;
  Crc32 dataCrc_;
  bool closed_ = false;

  std::vector<std::vector<std::uint8_t>> schemaRecords_, channelRecords_;  // bodies, for the summary
  std::uint16_t nextSchema_ = 1, nextChannel_ = 0;

  std::vector<std::uint8_t> chunk_;  // records of the open chunk
  std::uint64_t chunkStart_ = 0, chunkEnd_ = 0;
  std::map<std::uint16_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> chunkIndex_;
  std::vector<ChunkIndex> chunks_;

  std::uint64_t messageCount_ = 0, firstTime_ = 0, lastTime_ = 0;
  std::map<std::uint16_t, std::uint64_t> perChannel_;
  std::map<std::uint16_t, std::uint32_t> sequence_;
};

}  // namespace vantrel::tools
