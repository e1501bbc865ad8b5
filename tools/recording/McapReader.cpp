/*
 * Scans a recording from front to back, checks the records it knows and passes each message to a
 * callback. scanMcap reads one record at a time into a reused buffer and dispatches it by opcode;
 * a chunk sends its inner records through the same dispatch. Schemas, channels, counts and the
 * time range gather in one McapScan. Malformed records throw McapError, while a file that just
 * ends early after its header returns what was read, with cutReason set. The callback may already
 * have received messages when a later record makes the scan throw.
 */
#include "tools/recording/McapReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "tools/common/Printable.h"
#include "tools/recording/Crc32.h"
#include "tools/recording/McapBytes.h"

namespace vantrel::tools {

using namespace mcap;

namespace {

// Keeps a corrupt length field from asking for more memory than any real record needs.
constexpr std::uint64_t kMaxRecord = 1ULL << 32;

// A name from the file, quoted for a refusal line: control bytes (ESC, newlines) must not reach the
// terminal or forge a line of their own.
std::string quoted(const std::string& text) {
  // A quote or backslash inside the name is rewritten first, so a"b becomes a\x22b and cannot be
  // mistaken for the closing quote or for an escape.
  std::string plain;
  plain.reserve(text.size());
  for (const char ch : text) {
    if (ch == '"') {
      plain += "\\x22";
    } else if (ch == '\\') {
      plain += "\\x5c";
    } else {
      plain += ch;
    }
  }
  return "\"" + printable(plain) + "\"";
}

// Leaves out the id, which already matched as the map key.
bool sameChannel(const McapChannel& a, const McapChannel& b) {
  return a.schemaId == b.schemaId && a.topic == b.topic && a.messageEncoding == b.messageEncoding &&
         a.metadata == b.metadata;
}

bool sameSchema(const McapSchema& a, const McapSchema& b) {
  return a.name == b.name && a.encoding == b.encoding && a.data == b.data;
}

// Opcodes the format defines; any other is a private or future record, skipped by its length.
bool knownOpcode(std::uint8_t opcode) { return opcode >= kHeader && opcode <= kDataEnd; }

// Holds the state of one scan. The path, result and callback are references, so it must not
// outlive the scanMcap call that made it. Handlers get their Cursor by value and start at the
// beginning of the record body.
struct Reader {
  const std::string& path;
  McapScan& scan;
  const std::function<bool(const McapMessage&)>& onMessage;
  bool stopped = false;
  bool headerSeen = false;
  std::uint64_t recordAt = 0;  // file offset of the record being read (of its chunk, inside one)

  [[noreturn]] void fail(const std::string& why) const { throw McapError(path + ": " + why); }
  [[noreturn]] void failRecord(const std::string& why) const {
    fail("the record at byte " + std::to_string(recordAt) + ": " + why);
  }

  // A map or array is prefixed by its length in bytes: its entries must fill exactly that many
  // bytes inside the record, or the lengths of the record and of its fields disagree.
  template <class Entry>
  void entries(Cursor& c, const char* what, const Entry& entry) {
    // Takes the cursor by reference so that the caller can go on with the fields behind the map.
    const std::uint32_t bytes = c.le<std::uint32_t>();
    if (!c.ok()) failRecord(std::string("a ") + what + " record is malformed");
    if (bytes > c.left()) {
      failRecord(std::string("a ") + what + " record's map of " + std::to_string(bytes) +
                 " bytes runs past the record");
    }
    // The inner cursor ends where the map does, so an entry cannot borrow bytes from the next
    // field. With entries of 10 bytes and a length of 12, the second entry finds 2 bytes, fails,
    // and the record is refused.
    Cursor inner(c.here(), bytes);
    while (inner.ok() && inner.left() > 0) entry(inner);
    if (!inner.ok()) failRecord(std::string("a ") + what + " record's map entries overrun its length");
    c.skip(bytes);
  }

  // Checks the map even when out is null, as for metadata records, whose content is not kept.
  void stringMap(Cursor& c, const char* what, std::map<std::string, std::string>* out) {
    std::map<std::string, std::string> seen;
    entries(c, what, [&](Cursor& inner) {
      std::string key = inner.string();
      std::string value = inner.string();
      // Tested only after both reads succeeded; a truncated entry is reported by entries instead
      // of as a duplicate key.
      if (inner.ok() && !seen.emplace(std::move(key), std::move(value)).second) {
        failRecord(std::string("a ") + what + " record's map names a key twice");
      }
    });
    if (out != nullptr) *out = std::move(seen);
  }

  // Two-byte keys have to be unique. Eight-byte keys may repeat, because in a message index they
  // are times, and two messages can share one.
  void numberMap(Cursor& c, const char* what, std::size_t keyBytes) {
    std::set<std::uint64_t> seen;
    entries(c, what, [&](Cursor& inner) {
      const std::uint64_t key = keyBytes == 2 ? inner.le<std::uint16_t>() : inner.le<std::uint64_t>();
      inner.le<std::uint64_t>();
      if (inner.ok() && keyBytes == 2 && !seen.insert(key).second) {
        failRecord(std::string("a ") + what + " record's map names a key twice");
      }
    });
  }

  void header(Cursor c) {
    if (headerSeen) failRecord("a second header record");
    headerSeen = true;
    c.string();
    c.string();
    if (!c.ok()) failRecord("the header record is malformed");
  }

  // The summary section may repeat a schema, so an identical second definition is accepted and the
  // first one stays. A different one under the same id would make earlier messages ambiguous.
  void schema(Cursor c) {
    McapSchema s;
    s.id = c.le<std::uint16_t>();
    s.name = c.string();
    s.encoding = c.string();
    s.data = c.string();
    if (!c.ok()) failRecord("a schema record is malformed");
    const auto [at, added] = scan.schemas.emplace(s.id, s);
    if (!added && !sameSchema(at->second, s)) {
      failRecord("schema " + std::to_string(s.id) + " is defined twice, differently (" +
                 quoted(at->second.name) + ", then " + quoted(s.name) + ")");
    }
  }

  void channel(Cursor c) {
    McapChannel ch;
    ch.id = c.le<std::uint16_t>();
    ch.schemaId = c.le<std::uint16_t>();
    ch.topic = c.string();
    ch.messageEncoding = c.string();
    if (!c.ok()) failRecord("a channel record is malformed");
    stringMap(c, "channel", &ch.metadata);
    const auto [at, added] = scan.channels.emplace(ch.id, ch);
    if (!added && !sameChannel(at->second, ch)) {
      failRecord("channel " + std::to_string(ch.id) + " is defined twice, differently (" +
                 quoted(at->second.topic) + ", then " + quoted(ch.topic) + ")");
    }
    // Gives a channel without messages a count of 0. A repeated definition keeps the count reached
    // so far, since emplace does not overwrite.
    scan.messageCounts.emplace(ch.id, 0);
  }

  void message(Cursor c) {
    McapMessage m;
    m.channelId = c.le<std::uint16_t>();
    m.sequence = c.le<std::uint32_t>();
    m.logTime = c.le<std::uint64_t>();
    m.publishTime = c.le<std::uint64_t>();
    if (!c.ok()) failRecord("a message record is malformed");
    // The count entry doubles as proof that the channel was defined, so a channel record has to
    // come before its messages.
    const auto count = scan.messageCounts.find(m.channelId);
    if (count == scan.messageCounts.end()) {
      failRecord("a message names channel " + std::to_string(m.channelId) + ", which the file never defines");
    }
    // Whatever follows the fixed fields is the payload. It is copied because the record buffer is
    // reused for the next record.
    m.data.assign(c.here(), c.here() + c.left());
    ++count->second;
    // The first message sets both ends of the range; otherwise the minimum would stick at its
    // initial value. Messages need not come in time order.
    if (scan.messages++ == 0) {
      scan.firstLogTime = m.logTime;
      scan.lastLogTime = m.logTime;
    }
    scan.firstLogTime = std::min(scan.firstLogTime, m.logTime);
    scan.lastLogTime = std::max(scan.lastLogTime, m.logTime);
    // The message is already counted when the callback asks to stop.
    if (!onMessage(m)) stopped = true;
  }

  // Records inside a chunk, one at a time.
  void records(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    // A stop requested by the callback ends the chunk in the middle.
    while (at < size && !stopped) {
      // Nine bytes are the opcode and the 64-bit length.
      if (size - at < 9) failRecord("a chunk ends inside a record");
      const std::uint8_t opcode = data[at];
      Cursor lengthCursor(data + at + 1, 8);
      const std::uint64_t length = lengthCursor.le<std::uint64_t>();
      // Subtracts from the size instead of adding to the length, which a corrupt value could
      // overflow. With 20 bytes left, a length of 11 fits and 12 does not.
      if (length > size - at - 9) failRecord("a chunk ends inside a record");
      // Inside a chunk only schemas, channels and messages are accepted among the known types.
      // Unknown opcodes pass and are skipped in fields.
      if (knownOpcode(opcode) && opcode != kSchema && opcode != kChannel && opcode != kMessage) {
        failRecord("a chunk holds a record of type " + std::to_string(opcode) +
                   ", which belongs outside chunks");
      }
      dispatch(opcode, data + at + 9, static_cast<std::size_t>(length));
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
    if (!c.ok() || size > c.left()) failRecord("a chunk record is malformed");
    // An empty name means the records are stored as they are, and then both sizes have to be
    // equal.
    if (!compression.empty())
      failRecord("a chunk is compressed with " + quoted(compression) + ", which this reader does not read");
    if (uncompressed != size) failRecord("a chunk's sizes disagree");
    // A stored CRC of 0 means that none was computed. The check comes before records, so no
    // message of a damaged chunk reaches the callback.
    if (crc != 0 && Crc32::of(c.here(), static_cast<std::size_t>(size)) != crc) {
      failRecord("chunk " + std::to_string(scan.chunks + 1) + " is corrupted (its CRC does not match)");
    }
    // Raised only after the checks, which is why the message above adds 1 to name the current
    // chunk.
    ++scan.chunks;
    records(c.here(), static_cast<std::size_t>(size));
  }

  void attachment(Cursor c) {
    const std::uint8_t* start = c.here();
    c.le<std::uint64_t>();
    c.le<std::uint64_t>();
    c.string();
    c.string();
    const std::uint64_t size = c.le<std::uint64_t>();
    // Four bytes must remain behind the data for the CRC. Testing size against left first keeps
    // the subtraction from wrapping.
    if (!c.ok() || size > c.left() || c.left() - size < 4) failRecord("an attachment record is malformed");
    c.skip(static_cast<std::size_t>(size));
    // The CRC covers everything from the start of the body to the end of the data, so the length
    // is taken before the CRC itself is read.
    const std::size_t covered = static_cast<std::size_t>(c.here() - start);
    const std::uint32_t crc = c.le<std::uint32_t>();
    if (crc != 0 && Crc32::of(start, covered) != crc) {
      failRecord("an attachment is corrupted (its CRC does not match)");
    }
  }

  // The fields every record type must hold; later versions may append more, which are skipped.
  void fields(Cursor c, std::uint8_t opcode) {
    const char* what = "an index or summary";
    switch (opcode) {
      case kMessageIndex:
        what = "message index";
        c.le<std::uint16_t>();
        numberMap(c, what, 8);
        break;
      case kChunkIndex:
        what = "chunk index";
        for (int i = 0; i < 4; ++i) c.le<std::uint64_t>();
        numberMap(c, what, 2);
        c.le<std::uint64_t>();
        c.string();
        c.le<std::uint64_t>();
        c.le<std::uint64_t>();
        break;
      case kAttachmentIndex:
        what = "attachment index";
        for (int i = 0; i < 5; ++i) c.le<std::uint64_t>();
        c.string();
        c.string();
        break;
      case kStatistics:
        what = "statistics";
        c.le<std::uint64_t>();
        c.le<std::uint16_t>();
        for (int i = 0; i < 4; ++i) c.le<std::uint32_t>();
        c.le<std::uint64_t>();
        c.le<std::uint64_t>();
        numberMap(c, what, 2);
        break;
      case kMetadata:
        what = "metadata";
        c.string();
        stringMap(c, what, nullptr);
        break;
      case kMetadataIndex:
        what = "metadata index";
        c.le<std::uint64_t>();
        c.le<std::uint64_t>();
        c.string();
        break;
      case kSummaryOffset:
        what = "summary offset";
        c.le<std::uint8_t>();
        c.le<std::uint64_t>();
        c.le<std::uint64_t>();
        break;
      case kDataEnd:
        what = "data end";
        c.le<std::uint32_t>();
        break;
      default:
        // Returns before the check below, so a body of any size or content is accepted.
        return;  // private records: not ours to read
    }
    if (!c.ok()) failRecord(std::string("a ") + what + " record is malformed");
  }

  // Serves both the file level and the inside of a chunk. The footer does not arrive here:
  // scanMcap handles it, and records refuses it.
  void dispatch(std::uint8_t opcode, const std::uint8_t* body, std::size_t size) {
    Cursor c(body, size);
    switch (opcode) {
      case kHeader:
        header(c);
        break;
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
        chunk(c);
        break;
      case kAttachment:
        attachment(c);
        break;
      default:
        fields(c, opcode);
        break;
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
  // tellg gives -1 on failure; the clamp makes that an empty size instead of a huge unsigned one.
  const auto fileSize = static_cast<std::uint64_t>(std::max<std::streamoff>(0, in.tellg()));
  in.seekg(0, std::ios::beg);
  std::uint8_t magic[8] = {};
  in.read(reinterpret_cast<char*>(magic), 8);
  if (in.gcount() == 0) reader.fail("the file is empty, not an MCAP recording");
  if (in.gcount() < 8 || std::memcmp(magic, kMagic, static_cast<std::size_t>(in.gcount())) != 0) {
    // Decides between the two refusals by at most the first five bytes, or fewer if the file is
    // shorter: a file holding just the first three magic bytes counts as cut short, not as a
    // foreign format.
    if (std::memcmp(magic, kMagic, std::min<std::size_t>(static_cast<std::size_t>(in.gcount()), 5)) != 0) {
      reader.fail("not an MCAP file (it does not start with the MCAP magic)");
    }
    reader.fail("the file is cut short inside its header");
  }

  std::vector<std::uint8_t> body;
  // Until the header record has been read, a cut is an error because there is nothing to return.
  // After it, a cut ends the loop with cutReason set and keeps what was scanned.
  while (!reader.stopped) {
    const auto recordAt = static_cast<std::uint64_t>(in.tellg());
    std::uint8_t prefix[9];
    in.read(reinterpret_cast<char*>(prefix), 9);
    const auto got = in.gcount();
    if (got == 0) {
      if (!reader.headerSeen) reader.fail("the file is cut short inside its header");
      scan.cutReason = "the file ends without its footer";
      break;
    }
    if (got < 9) {
      if (!reader.headerSeen) reader.fail("the file is cut short inside its header");
      scan.cutReason = "the file ends inside a record";
      break;
    }
    Cursor lengthCursor(prefix + 1, 8);
    const std::uint64_t length = lengthCursor.le<std::uint64_t>();
    if (length > kMaxRecord) reader.fail("a record claims " + std::to_string(length) + " bytes");
    const auto position = static_cast<std::uint64_t>(in.tellg());
    // The inner min keeps the subtraction from wrapping if the position lies beyond the measured
    // size.
    if (length > fileSize - std::min(fileSize, position)) {
      // Never allocate for bytes the file does not have: a cut or corrupt length ends the scan here.
      if (!reader.headerSeen) reader.fail("the file is cut short inside its header");
      scan.cutReason =
          "the file ends inside a record (a chunk cut by a crash?); read up to the last whole one";
      break;
    }
    body.resize(static_cast<std::size_t>(length));
    in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(length));
    // The size was measured before the loop, so the read can still come up short, for instance if
    // the file shrinks meanwhile.
    if (static_cast<std::uint64_t>(in.gcount()) < length) {
      if (!reader.headerSeen) reader.fail("the file is cut short inside its header");
      scan.cutReason =
          "the file ends inside a record (a chunk cut by a crash?); read up to the last whole one";
      break;
    }
    const std::uint8_t opcode = prefix[0];
    // Set before dispatch so that failRecord names this record; for the records of a chunk it
    // stays at the chunk's offset.
    reader.recordAt = recordAt;
    if (!reader.headerSeen && opcode != kHeader)
      reader.fail("not an MCAP file (no header record after the magic)");
    if (opcode == kFooter) {
      // A footer holds two 64-bit numbers and a 32-bit one, 20 bytes; more is accepted.
      if (length < 20) reader.failRecord("the footer record is malformed");
      std::uint8_t tail[8] = {};
      in.read(reinterpret_cast<char*>(tail), 8);
      if (in.gcount() < 8) {
        scan.cutReason = "the file ends without its closing magic";
        break;
      }
      if (std::memcmp(tail, kMagic, 8) != 0)
        reader.failRecord("the footer is not followed by the MCAP magic");
      const auto end = static_cast<std::uint64_t>(in.tellg());
      // With 1000 bytes in the file and the magic ending at 990, this reports 10 bytes after the
      // magic at byte 982.
      if (end < fileSize) {
        reader.fail(std::to_string(fileSize - end) + " bytes follow the closing magic at byte " +
                    std::to_string(end - 8));
      }
      // The one place that marks the scan complete. When the callback stops it early, the loop
      // ends without this and without a cutReason.
      scan.complete = true;
      break;
    }
    reader.dispatch(opcode, body.data(), body.size());
  }
  return scan;
}

}  // namespace vantrel::tools
