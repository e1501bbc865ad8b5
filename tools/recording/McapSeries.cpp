/*
 * Spreads one recording over one or more MCAP files by swapping the writer underneath the caller.
 * When a limit is set, write() decides before each message whether the open file must end; if so
 * it closes the writer, adds its totals to the series' and opens the next file. Schemas and
 * channels are kept here as they are added, so that open() can repeat them in every later file.
 */
#include "tools/recording/McapSeries.h"

#include <algorithm>

namespace vantrel::tools {
namespace {

constexpr std::size_t kChunkBytes = 512 * 1024;
// Room for the summary and footer a file gets when it is closed.
constexpr std::uint64_t kSummaryAllowance = 4096;

}  // namespace

McapSeries::McapSeries(std::string path, Options options) : path_(std::move(path)), options_(options) {
  open();
}

void McapSeries::open() {
  std::string file = path_;
  if (split()) {
    std::string stem = path_;
    if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".mcap") == 0) stem.resize(stem.size() - 5);
    file = stem + "_" + std::to_string(files_.size()) + ".mcap";
  }
  // Chunks well below the size limit, so a file ends near it rather than a whole chunk past it.
  const std::size_t chunk =
      options_.splitBytes == 0
          ? kChunkBytes
          : static_cast<std::size_t>(std::clamp<std::uint64_t>(options_.splitBytes / 4, 1024, kChunkBytes));
  writer_ = std::make_unique<McapWriter>(file, chunk, options_.compression, options_.profile);
  files_.push_back(file);
  // Replayed in the order they were first added: the writer hands out ids by counting, so the ids
  // the caller already holds stay valid in the new file.
  for (const auto& s : schemas_) writer_->addSchema(s.name, s.encoding, s.data);
  for (const auto& c : channels_) writer_->addChannel(c.schemaId, c.topic, c.messageEncoding, c.metadata);
  fileHasMessages_ = false;
}

std::uint16_t McapSeries::addSchema(const std::string& name, const std::string& encoding,
                                    const std::string& data) {
  schemas_.push_back({name, encoding, data});
  return writer_->addSchema(name, encoding, data);
}

std::uint16_t McapSeries::addChannel(std::uint16_t schemaId, const std::string& topic,
                                     const std::string& messageEncoding,
                                     const std::map<std::string, std::string>& metadata) {
  channels_.push_back({schemaId, topic, messageEncoding, metadata});
  return writer_->addChannel(schemaId, topic, messageEncoding, metadata);
}

void McapSeries::write(std::uint16_t channelId, std::uint64_t logTime, std::uint64_t publishTime,
                       const std::vector<std::uint8_t>& data) {
  // A file without messages is not split, so a message larger than the limit still lands in a file
  // instead of opening empty ones.
  if (split() && fileHasMessages_) {
    // The 31 is the message record's overhead: 9 bytes of opcode and length plus 22 of fixed
    // fields.
    const bool full = options_.splitBytes != 0 &&
                      writer_->bytesWritten() + data.size() + 31 + kSummaryAllowance > options_.splitBytes;
    // Taps are polled in turn, so log times come slightly out of order: the span is of all of them.
    const bool old = options_.splitNs != 0 &&
                     std::max(fileLastLog_, logTime) - std::min(fileFirstLog_, logTime) >= options_.splitNs;
    if (full || old) {
      // Closing comes before the totals are taken, since it adds the summary and footer to
      // bytesWritten().
      writer_->close();
      earlierMessages_ += writer_->messageCount();
      earlierBytes_ += writer_->bytesWritten();
      open();
    }
  }
  if (!fileHasMessages_) {
    fileHasMessages_ = true;
    fileFirstLog_ = fileLastLog_ = logTime;
  }
  fileFirstLog_ = std::min(fileFirstLog_, logTime);
  fileLastLog_ = std::max(fileLastLog_, logTime);
  writer_->write(channelId, logTime, publishTime, data);
}

void McapSeries::flushChunk() { writer_->flushChunk(); }

void McapSeries::close() { writer_->close(); }

}  // namespace vantrel::tools
