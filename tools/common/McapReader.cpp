/*
 * Walks the file record by record, loading one body at a time and handing it to a dispatcher that
 * fills in the scan result or calls the callback. A chunk is a record whose body holds further
 * records, so it goes back through the same dispatcher. Damage is treated in two ways: a file that
 * merely ends early stops the scan with a cutReason and keeps what was read, while contents that
 * contradict themselves throw.
 */
#include "tools/common/McapReader.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "tools/common/Crc32.h"
#include "tools/common/McapBytes.h"

namespace vantrel_tools {

using namespace mcap;

namespace {

// Keeps a corrupt length field from asking for more memory than any real record needs.
constexpr std::uint64_t kMaxRecord = 1ULL << 32;

// State shared by the record handlers. It holds references only, so it must not outlive the
// scanMcap() call that makes it. The handlers take their Cursor by value, each reading from the
// start of a body.
struct Reader {
  const std::string& path;
  McapScan& scan;
  const std::function<bool(const McapMessage&)>& onMessage;
  bool stopped = false;

  [[noreturn]] void fail(const std::string& why) const { throw McapError(path + ": " + why); }

  void schema(Cursor c) {
    McapSchema s;
    s.id = c.le<std::uint16_t>();
    s.name = c.string();
    s.encoding = c.string();
    s.data = c.string();
    if (!c.ok()) fail("a schema record is malformed");
    // emplace keeps the first definition when an id comes again.
    scan.schemas.emplace(s.id, s);
  }

  void channel(Cursor c) {
    McapChannel ch;
    ch.id = c.le<std::uint16_t>();
    ch.schemaId = c.le<std::uint16_t>();
    ch.topic = c.string();
    ch.messageEncoding = c.string();
    const std::uint32_t mapBytes = c.le<std::uint32_t>();
    // The metadata map is prefixed by its size in bytes, not by a number of entries. Each pass
    // reads two length fields or clears ok(), so the loop ends even on bad data.
    const std::size_t end = c.position() + mapBytes;
    while (c.ok() && c.position() < end) {
      std::string key = c.string();
      std::string value = c.string();
      ch.metadata[key] = value;
    }
    if (!c.ok()) fail("a channel record is malformed");
    scan.channels.emplace(ch.id, ch);
    // A channel defined again leaves its count as it is, because emplace doesn't overwrite.
    scan.messageCounts.emplace(ch.id, 0);
  }

  void message(Cursor c) {
    McapMessage m;
    m.channelId = c.le<std::uint16_t>();
    m.sequence = c.le<std::uint32_t>();
    m.logTime = c.le<std::uint64_t>();
    m.publishTime = c.le<std::uint64_t>();
    if (!c.ok()) fail("a message record is malformed");
    // The channel must already have been read, so records have to be handled strictly in file
    // order.
    if (scan.channels.count(m.channelId) == 0) {
      fail("a message names channel " + std::to_string(m.channelId) + ", which the file never defines");
    }
    // The payload has no length of its own: it is whatever the fixed fields leave of the record.
    m.data.assign(c.here(), c.here() + c.left());
    const std::uint64_t seen = scan.messageCounts[m.channelId]++;
    std::uint64_t total = 0;
    for (const auto& entry : scan.messageCounts) total += entry.second;
    // The first message sets both times. Otherwise firstLogTime would keep its initial 0, which no
    // later minimum could raise.
    if (total == 1 && seen == 0) {
      scan.firstLogTime = m.logTime;
      scan.lastLogTime = m.logTime;
    }
    scan.firstLogTime = std::min(scan.firstLogTime, m.logTime);
    scan.lastLogTime = std::max(scan.lastLogTime, m.logTime);
    // By now the message is counted and its time included, even when the callback ends the scan
    // with it.
    if (!onMessage(m)) stopped = true;
  }

  // Records inside a chunk or in the data section, one at a time.
  void records(const std::uint8_t* data, std::size_t size, bool inChunk) {
    std::size_t at = 0;
    while (at < size && !stopped) {
      // 9 bytes are the opcode and the 64-bit length, the least a record can take.
      if (size - at < 9) fail("a chunk ends inside a record");
      const std::uint8_t opcode = data[at];
      Cursor lengthCursor(data + at + 1, 8);
      const std::uint64_t length = lengthCursor.le<std::uint64_t>();
      // Compared by subtraction, since adding 9 to a huge length could wrap and pass.
      if (length > size - at - 9) fail("a chunk ends inside a record");
      dispatch(opcode, data + at + 9, static_cast<std::size_t>(length), inChunk);
      at += 9 + static_cast<std::size_t>(length);
    }
  }

  void chunk(Cursor c) {
    c.le<std::uint64_t>();  // start time
    c.le<std::uint64_t>();  // end time
    const std::uint64_t uncompressed = c.le<std::uint64_t>();
    const std::uint32_t crc = c.le<std::uint32_t>();
    const std::string compression = c.string();
    const std::uint64_t size = c.le<std::uint64_t>();
    if (!c.ok() || size > c.left()) fail("a chunk record is malformed");
    if (!compression.empty())
      fail("a chunk is compressed with \"" + compression + "\", which this reader does not read");
    // Without compression the stored and unpacked sizes must be equal.
    if (uncompressed != size) fail("a chunk's sizes disagree");
    // A CRC of 0 means that none was recorded, so the check is skipped. It runs before any record
    // is handed on, so no message from a damaged chunk reaches the callback.
    if (crc != 0 && Crc32::of(c.here(), static_cast<std::size_t>(size)) != crc) {
      fail("chunk " + std::to_string(scan.chunks + 1) + " is corrupted (its CRC does not match)");
    }
    ++scan.chunks;
    records(c.here(), static_cast<std::size_t>(size), true);
  }

  void dispatch(std::uint8_t opcode, const std::uint8_t* body, std::size_t size, bool inChunk) {
    Cursor c(body, size);
    switch (opcode) {
      case kSchema:
        schema(c);
        break;
      case kChannel:
        channel(c);
        break;
      case kMessage:
        message(c);
        break;
      case kChunk:
        // Also bounds the recursion, from dispatch through chunk and records back to dispatch, to
        // one level.
        if (inChunk) fail("a chunk holds a chunk");
        chunk(c);
        break;
      default:
        break;  // indexes, statistics, summary offsets, private records: not needed here
    }
  }
};

}  // namespace

McapScan scanMcap(const std::string& path, const std::function<bool(const McapMessage&)>& onMessage) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw McapError("cannot open " + path + ": " + std::strerror(errno));
  McapScan scan;
  Reader reader{path, scan, onMessage};

  in.seekg(0, std::ios::end);
  // tellg() gives -1 on failure, which is raised to 0 rather than becoming a huge unsigned size.
  const auto fileSize = static_cast<std::uint64_t>(std::max<std::streamoff>(0, in.tellg()));
  in.seekg(0, std::ios::beg);
  std::uint8_t magic[8] = {};
  in.read(reinterpret_cast<char*>(magic), 8);
  if (in.gcount() == 0) reader.fail("the file is empty, not an MCAP recording");
  if (in.gcount() < 8 || std::memcmp(magic, kMagic, static_cast<std::size_t>(in.gcount())) != 0) {
    // Compares at most five bytes, as many as were read: a file of just 0x89 'M' 'C' is reported
    // as cut short, not as another format.
    if (std::memcmp(magic, kMagic, std::min<std::size_t>(static_cast<std::size_t>(in.gcount()), 5)) != 0) {
      reader.fail("not an MCAP file (it does not start with the MCAP magic)");
    }
    reader.fail("the file is cut short inside its header");
  }

  bool headerSeen = false;
  std::vector<std::uint8_t> body;
  // When the callback stops the scan, the loop ends here with complete still false and cutReason
  // empty, which tells that case from a cut file.
  while (!reader.stopped) {
    std::uint8_t prefix[9];
    in.read(reinterpret_cast<char*>(prefix), 9);
    const auto got = in.gcount();
    // Ending exactly between two records is still a cut, because a whole file leaves this loop at
    // its footer.
    if (got == 0) {
      if (!headerSeen) reader.fail("the file is cut short inside its header");
      scan.cutReason = "the file ends without its footer";
      break;
    }
    if (got < 9) {
      if (!headerSeen) reader.fail("the file is cut short inside its header");
      scan.cutReason = "the file ends inside a record";
      break;
    }
    Cursor lengthCursor(prefix + 1, 8);
    const std::uint64_t length = lengthCursor.le<std::uint64_t>();
    if (length > kMaxRecord) reader.fail("a record claims " + std::to_string(length) + " bytes");
    const auto position = static_cast<std::uint64_t>(in.tellg());
    // The min() keeps the difference from wrapping if the position lies beyond the measured size.
    if (length > fileSize - std::min(fileSize, position)) {
      // Never allocate for bytes the file does not have: a cut or corrupt length ends the scan here.
      if (!headerSeen) reader.fail("the file is cut short inside its header");
      scan.cutReason =
          "the file ends inside a record (a chunk cut by a crash?); read up to the last whole one";
      break;
    }
    body.resize(static_cast<std::size_t>(length));
    in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(in.gcount()) < length) {
      if (!headerSeen) reader.fail("the file is cut short inside its header");
      scan.cutReason =
          "the file ends inside a record (a chunk cut by a crash?); read up to the last whole one";
      break;
    }
    const std::uint8_t opcode = prefix[0];
    // The first record must be the header. Its contents aren't used, but until it has been read a
    // short file throws instead of giving a partial result.
    if (!headerSeen) {
      if (opcode != kHeader) reader.fail("not an MCAP file (no header record after the magic)");
      headerSeen = true;
      continue;
    }
    // Nothing after the footer is read except the closing magic, which alone makes the scan
    // complete.
    if (opcode == kFooter) {
      std::uint8_t tail[8] = {};
      in.read(reinterpret_cast<char*>(tail), 8);
      if (in.gcount() == 8 && std::memcmp(tail, kMagic, 8) == 0) {
        scan.complete = true;
      } else {
        scan.cutReason = "the file ends without its closing magic";
      }
      break;
    }
    reader.dispatch(opcode, body.data(), body.size(), false);
  }
  return scan;
}

}  // namespace vantrel_tools
