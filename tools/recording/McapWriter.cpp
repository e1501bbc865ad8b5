/*
 * Builds records in memory and sends them to the file through emit(), which keeps the running
 * offset and CRC that later records refer to. Messages collect in one open chunk; flushChunk()
 * writes it with an index for each channel in it and remembers where both landed. Adding a schema
 * or channel ends the open chunk first, so their records stand between chunks. close() turns the
 * remembered records, positions and counts into the summary, and write() throws after it.
 */
#include "tools/recording/McapWriter.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/recording/McapBytes.h"

namespace vantrel::tools {

using namespace mcap;

namespace {

// The length in front counts bytes, not entries: a map of "a" to "b" gives two strings of 5 bytes
// each, so the prefix is 10.
std::vector<std::uint8_t> stringMap(const std::map<std::string, std::string>& entries) {
  std::vector<std::uint8_t> body;
  for (const auto& [key, value] : entries) {
    putString(body, key);
    putString(body, value);
  }
  std::vector<std::uint8_t> out;
  putU32(out, static_cast<std::uint32_t>(body.size()));
  putBytes(out, body.data(), body.size());
  return out;
}

}  // namespace

McapWriter::McapWriter(const std::string& path, std::size_t chunkBytes, const std::string& profile)
    : path_(path), chunkBytes_(chunkBytes == 0 ? 1 : chunkBytes) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  }
  std::vector<std::uint8_t> start(kMagic, kMagic + 8);
  std::vector<std::uint8_t> header;
  putString(header, profile);
  putString(header, "vantrel mwctl");
  writeRecordTo(start, kHeader, header);
  emit(start);
  std::fflush(file_);
}

McapWriter::~McapWriter() {
  try {
    close();
  } catch (const std::exception&) {
    // A destructor cannot report; callers that care call close() themselves.
  }
  if (file_ != nullptr) std::fclose(file_);
}

// Frames a body as opcode, 64-bit length and bytes, 9 bytes more than the body. The target may be
// the open chunk or a buffer bound for the file.
void McapWriter::writeRecordTo(std::vector<std::uint8_t>& out, std::uint8_t opcode,
                               const std::vector<std::uint8_t>& body) {
  putU8(out, opcode);
  putU64(out, body.size());
  putBytes(out, body.data(), body.size());
}

void McapWriter::emit(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
  }
  // Offset and CRC move only after a complete write; bytes that reached the file by another way
  // would shift the index offsets and spoil the Data End CRC.
  dataCrc_.update(bytes.data(), bytes.size());
  offset_ += bytes.size();
}

std::uint16_t McapWriter::addSchema(const std::string& name, const std::string& encoding,
                                    const std::string& data) {
  // Counting starts at 1, as MCAP reserves schema id 0 for channels without a schema.
  const std::uint16_t id = nextSchema_++;
  std::vector<std::uint8_t> body;
  putU16(body, id);
  putString(body, name);
  putString(body, encoding);
  putString(body, data);  // u32-prefixed bytes: the same layout as a string
  schemaRecords_.push_back(body);
  // In the data section before any chunk that uses it, so a reader of a cut file knows it.
  flushChunk();
  std::vector<std::uint8_t> out;
  writeRecordTo(out, kSchema, body);
  emit(out);
  return id;
}

std::uint16_t McapWriter::addChannel(std::uint16_t schemaId, const std::string& topic,
                                     const std::string& messageEncoding,
                                     const std::map<std::string, std::string>& metadata) {
  const std::uint16_t id = nextChannel_++;
  std::vector<std::uint8_t> body;
  putU16(body, id);
  putU16(body, schemaId);
  putString(body, topic);
  putString(body, messageEncoding);
  const auto map = stringMap(metadata);
  putBytes(body, map.data(), map.size());
  channelRecords_.push_back(body);
  perChannel_[id] = 0;
  flushChunk();
  std::vector<std::uint8_t> out;
  writeRecordTo(out, kChannel, body);
  emit(out);
  std::fflush(file_);
  return id;
}

void McapWriter::write(std::uint16_t channelId, std::uint64_t logTime, std::uint64_t publishTime,
                       const std::vector<std::uint8_t>& data) {
  if (closed_) throw std::runtime_error(path_ + " is closed already");
  // The first message sets both bounds; otherwise the minimum could keep the value left by the
  // previous chunk.
  if (chunk_.empty()) {
    chunkStart_ = logTime;
    chunkEnd_ = logTime;
  }
  chunkStart_ = std::min(chunkStart_, logTime);
  chunkEnd_ = std::max(chunkEnd_, logTime);
  // Taken before the record is appended, so the index points at its opcode within the chunk. After
  // a first message with 10 data bytes, the second starts at 9 + 22 + 10 = 41.
  chunkIndex_[channelId].emplace_back(logTime, chunk_.size());
  std::vector<std::uint8_t> body;
  body.reserve(22 + data.size());
  putU16(body, channelId);
  putU32(body, sequence_[channelId]++);
  putU64(body, logTime);
  putU64(body, publishTime);
  putBytes(body, data.data(), data.size());
  writeRecordTo(chunk_, kMessage, body);

  if (messageCount_ == 0) {
    firstTime_ = logTime;
    lastTime_ = logTime;
  }
  firstTime_ = std::min(firstTime_, logTime);
  lastTime_ = std::max(lastTime_, logTime);
  ++messageCount_;
  ++perChannel_[channelId];
  // Checked after appending: a message is never divided, and a chunk can exceed chunkBytes_ by
  // part of its last record.
  if (chunk_.size() >= chunkBytes_) flushChunk();
}

void McapWriter::flushChunk() {
  if (chunk_.empty()) return;
  ChunkIndex index;
  index.start = chunkStart_;
  index.end = chunkEnd_;
  index.offset = offset_;
  index.uncompressed = chunk_.size();

  std::vector<std::uint8_t> body;
  body.reserve(chunk_.size() + 64);
  putU64(body, chunkStart_);
  putU64(body, chunkEnd_);
  putU64(body, chunk_.size());
  putU32(body, Crc32::of(chunk_.data(), chunk_.size()));
  putString(body, "");  // no compression
  putU64(body, chunk_.size());
  putBytes(body, chunk_.data(), chunk_.size());
  std::vector<std::uint8_t> out;
  writeRecordTo(out, kChunk, body);
  index.length = out.size();

  // One index record per channel in the chunk, 16 bytes an entry. A chunk of 1000 bytes at file
  // offset 500 makes a record of 9 + 40 + 1000 = 1049 bytes, so the first index is at 1549; with 3
  // entries it is 9 + 6 + 48 = 63 long, and the next is at 1612.
  for (const auto& [channel, entries] : chunkIndex_) {
    index.indexOffsets[channel] = offset_ + out.size();
    std::vector<std::uint8_t> indexBody;
    putU16(indexBody, channel);
    putU32(indexBody, static_cast<std::uint32_t>(entries.size() * 16));
    for (const auto& [time, at] : entries) {
      putU64(indexBody, time);
      putU64(indexBody, at);
    }
    const std::size_t before = out.size();
    writeRecordTo(out, kMessageIndex, indexBody);
    index.indexLength += out.size() - before;
  }
  emit(out);
  // Whole chunk and its indexes on disk before the next one starts: a crash loses only the open one.
  std::fflush(file_);
  chunks_.push_back(index);
  chunk_.clear();
  chunkIndex_.clear();
}

void McapWriter::close() {
  if (closed_) return;
  // Set before any writing, so if a step below throws, the destructor does not append a second
  // ending.
  closed_ = true;
  flushChunk();

  std::vector<std::uint8_t> dataEnd;
  std::vector<std::uint8_t> body;
  // The CRC covers the file from its first byte up to the Data End record.
  putU32(body, dataCrc_.value());
  writeRecordTo(dataEnd, kDataEnd, body);
  emit(dataEnd);

  const std::uint64_t summaryStart = offset_;
  std::vector<std::uint8_t> summary;
  struct Group {
    std::uint8_t opcode;
    std::uint64_t start, length;
  };
  std::vector<Group> groups;
  // Appends the records of one kind and notes where they will lie in the file. An empty kind gets
  // no group and hence no summary offset record.
  auto group = [&](std::uint8_t opcode, const std::vector<std::vector<std::uint8_t>>& bodies) {
    if (bodies.empty()) return;
    const std::uint64_t start = summaryStart + summary.size();
    for (const auto& b : bodies) writeRecordTo(summary, opcode, b);
    groups.push_back({opcode, start, summaryStart + summary.size() - start});
  };
  group(kSchema, schemaRecords_);
  group(kChannel, channelRecords_);
  std::vector<std::vector<std::uint8_t>> chunkIndexes;
  for (const auto& c : chunks_) {
    std::vector<std::uint8_t> b;
    putU64(b, c.start);
    putU64(b, c.end);
    putU64(b, c.offset);
    putU64(b, c.length);
    putU32(b, static_cast<std::uint32_t>(c.indexOffsets.size() * 10));
    for (const auto& [channel, at] : c.indexOffsets) {
      putU16(b, channel);
      putU64(b, at);
    }
    putU64(b, c.indexLength);
    putString(b, "");
    putU64(b, c.uncompressed);  // compressed size: stored as is
    putU64(b, c.uncompressed);
    chunkIndexes.push_back(std::move(b));
  }
  group(kChunkIndex, chunkIndexes);
  std::vector<std::uint8_t> stats;
  putU64(stats, messageCount_);
  putU16(stats, static_cast<std::uint16_t>(schemaRecords_.size()));
  putU32(stats, static_cast<std::uint32_t>(channelRecords_.size()));
  putU32(stats, 0);  // attachments
  putU32(stats, 0);  // metadata
  putU32(stats, static_cast<std::uint32_t>(chunks_.size()));
  putU64(stats, firstTime_);
  putU64(stats, lastTime_);
  putU32(stats, static_cast<std::uint32_t>(perChannel_.size() * 10));
  for (const auto& [channel, count] : perChannel_) {
    putU16(stats, channel);
    putU64(stats, count);
  }
  group(kStatistics, {stats});

  const std::uint64_t offsetsStart = summaryStart + summary.size();
  for (const auto& g : groups) {
    std::vector<std::uint8_t> b;
    putU8(b, g.opcode);
    putU64(b, g.start);
    putU64(b, g.length);
    writeRecordTo(summary, kSummaryOffset, b);
  }

  // The footer is framed by hand because its CRC covers the summary and the footer's own first 25
  // bytes: opcode, length and the two offsets. The length of 20 is those offsets (16) plus the CRC
  // (4).
  std::vector<std::uint8_t> footer;
  putU8(footer, kFooter);
  putU64(footer, 20);
  putU64(footer, summaryStart);
  putU64(footer, offsetsStart);
  Crc32 crc;
  crc.update(summary.data(), summary.size());
  crc.update(footer.data(), footer.size());
  putU32(footer, crc.value());
  summary.insert(summary.end(), footer.begin(), footer.end());
  summary.insert(summary.end(), kMagic, kMagic + 8);
  emit(summary);
  // fwrite() may only have filled the buffer, so a full disk can first show here.
  if (std::fflush(file_) != 0)
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
}

}  // namespace vantrel::tools
