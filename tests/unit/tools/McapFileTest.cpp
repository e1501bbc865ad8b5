// Our MCAP writer and reader against each other and against the facts of the format: CRCs, the CDR
// payload layout, files cut at any point, and files that are not recordings at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tools/recording/Crc32.h"
#include "tools/recording/McapReader.h"
#include "tools/recording/McapWriter.h"
#include "tools/recording/OdometryCdr.h"

namespace {

using namespace vantrel::tools;

// The process id in the directory name keeps test processes running at the same time out of each
// other's files. Within one process the same name gives the same path, so a later file replaces an
// earlier one.
std::string scratch(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("mcap-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the first size bytes, which lets a caller produce a cut file without copying the vector;
// size must not exceed bytes.size(). Truncating matters because scratch paths are reused: a longer
// earlier file would otherwise leave its tail behind.
void writeAll(const std::string& path, const std::vector<std::uint8_t>& bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

// The fields differ from each other and follow from seq, so a swapped field or message shows up.
// For seq 3 they are sec 1003, nsec 21, x 3, y -1.5 and theta 0.75, which doubles hold exactly, so
// tests can compare with ==.
RTC::TimedOdometry odometry(std::uint32_t seq) {
  RTC::TimedOdometry s{};
  s.tm.sec = 1000 + seq;
  s.tm.nsec = seq * 7U;
  s.x = seq;
  s.y = -0.5 * seq;
  s.theta = 0.25 * seq;
  return s;
}

// The callback returns true to keep the scan going. Messages are copied into the vector, so they
// outlive the scan; an McapError passes through to the caller, and scanOut is then left untouched.
std::vector<McapMessage> readMessages(const std::string& path, McapScan* scanOut = nullptr) {
  std::vector<McapMessage> messages;
  McapScan scan = scanMcap(path, [&](const McapMessage& m) {
    messages.push_back(m);
    return true;
  });
  if (scanOut != nullptr) *scanOut = scan;
  return messages;
}

// Two channels, small chunks so the file holds several; returns the chunk count.
std::string recordTwoChannels(std::uint32_t perChannel, std::size_t chunkBytes = 1024) {
  // Both parameters are part of the file name, so recordings of different shapes do not overwrite
  // each other. The path is what the caller gets back.
  const std::string path =
      scratch("two-" + std::to_string(perChannel) + "-" + std::to_string(chunkBytes) + ".mcap");
  McapWriter writer(path, chunkBytes);
  const auto schema = writer.addSchema(kTimedOdometrySchemaName, "omgidl", kTimedOdometrySchemaIdl);
  const auto in = writer.addChannel(schema, "Vantrel0.OdometryIn", "cdr", {{"address", "a"}});
  const auto out = writer.addChannel(schema, "Vantrel0.OdometryOut0", "cdr", {});
  // Log times interleave the two channels in rising order: seq 1 gives 5002 and 5003, seq 100
  // gives 5200 and 5201. Publish times are the same for both messages of a pair.
  for (std::uint32_t seq = 1; seq <= perChannel; ++seq) {
    writer.write(in, 5000 + 2 * seq, 1000 + seq, encodePayload(odometry(seq)));
    writer.write(out, 5001 + 2 * seq, 1000 + seq, encodePayload(odometry(seq)));
  }
  // Closing writes out the chunk still open and the summary, so it has to come before anyone reads
  // the path.
  writer.close();
  return path;
}

TEST(Crc32, MatchesTheZlibCheckValueInOneGoAndInPieces) {
  const std::string text = "123456789";
  // 0xCBF43926 is the published check value of this CRC for the digits 1 to 9. Splitting the text
  // 4 + 5 must give the same value, as the state carries over between updates; no input at all
  // gives 0.
  EXPECT_EQ(Crc32::of(text.data(), text.size()), 0xCBF43926u);
  Crc32 pieces;
  pieces.update(text.data(), 4);
  pieces.update(text.data() + 4, 5);
  EXPECT_EQ(pieces.value(), 0xCBF43926u);
  EXPECT_EQ(Crc32::of("", 0), 0u);
}

// The size is 4 header bytes, two u32 and three doubles: 4 + 8 + 24 = 36. The doubles begin 8
// bytes after the header and so need no padding.
TEST(OdometryPayload, IsThirtySixLittleEndianBytesAlignedAfterTheHeaderAndReadsBackInEitherOrder) {
  const auto bytes = encodePayload(odometry(3));
  ASSERT_EQ(bytes.size(), 36U) << "no padding: alignment counts from the octet after the header";
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
            (std::vector<std::uint8_t>{0, 1, 0, 0}));
  EXPECT_EQ(bytes[4], 0xEB);  // tm.sec = 1003, low byte first
  EXPECT_EQ(bytes[5], 0x03);
  double x = 0;
  // x follows the header, sec and nsec, at 4 + 4 + 4 = 12.
  std::memcpy(&x, bytes.data() + 12, 8);
  EXPECT_EQ(x, 3.0);

  // The second header byte gives the byte order: 1 above for little-endian, 0 here for big-endian.
  // encodePayload() writes the former, so the big-endian sample is put together by hand.
  std::vector<std::uint8_t> big = {0, 0, 0, 0};
  // Appends the bytes of a value last to first, which gives big-endian output on a little-endian
  // host.
  auto push = [&](const void* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) big.push_back(static_cast<const std::uint8_t*>(p)[n - 1 - i]);
  };
  const auto sample = odometry(9);
  push(&sample.tm.sec, 4);
  push(&sample.tm.nsec, 4);
  push(&sample.x, 8);
  push(&sample.y, 8);
  push(&sample.theta, 8);
  RTC::TimedOdometry back{};
  std::string reason;
  ASSERT_TRUE(decodePayload(big.data(), big.size(), back, reason)) << reason;
  EXPECT_EQ(back.tm.sec, sample.tm.sec);
  EXPECT_EQ(back.theta, sample.theta);

  const std::vector<std::uint8_t> xcdr2 = {0, 7, 0, 0};
  std::vector<std::uint8_t> other(xcdr2);
  // Filled up to the full 36 bytes so that the length is right and the encoding in the header is
  // what gets refused.
  other.resize(36);
  EXPECT_FALSE(decodePayload(other.data(), other.size(), back, reason));
  EXPECT_NE(reason.find("not plain CDR"), std::string::npos) << reason;
  // Twenty bytes end exactly after x, so y and theta are missing although no field is split.
  EXPECT_FALSE(decodePayload(bytes.data(), 20, back, reason));
  EXPECT_NE(reason.find("too short"), std::string::npos) << reason;
}

TEST(McapFile, ReadsBackEveryMessageWithItsChannelSchemaTimesAndCounts) {
  McapScan scan;
  const auto messages = readMessages(recordTwoChannels(100), &scan);
  ASSERT_TRUE(scan.complete);
  // Makes sure the messages really are spread over several chunks: 200 payloads of 36 bytes are
  // 7200 bytes against a chunk size of 1024.
  EXPECT_GT(scan.chunks, 3U);
  ASSERT_EQ(messages.size(), 200U);
  ASSERT_EQ(scan.channels.size(), 2U);
  EXPECT_EQ(scan.channels.at(0).topic, "Vantrel0.OdometryIn");
  EXPECT_EQ(scan.channels.at(0).metadata.at("address"), "a");
  // Channel ids start at 0 and schema ids at 1, as MCAP reserves schema id 0 for channels without
  // a schema.
  EXPECT_EQ(scan.schemas.at(scan.channels.at(1).schemaId).name, "RTC::TimedOdometry");
  EXPECT_EQ(scan.schemas.at(1).encoding, "omgidl");
  EXPECT_EQ(scan.messageCounts.at(1), 100U);
  EXPECT_EQ(scan.firstLogTime, 5002U);
  EXPECT_EQ(scan.lastLogTime, 5201U);
  // Messages come back in writing order, the two channels taking turns. For i = 5, seq is 3, the
  // channel is 1 and the stored sequence is 2, because the writer numbers the messages of a
  // channel from 0.
  for (std::uint32_t i = 0; i < 200; ++i) {
    const auto& m = messages[i];
    const std::uint32_t seq = i / 2 + 1;
    ASSERT_EQ(m.channelId, i % 2);
    ASSERT_EQ(m.sequence, seq - 1) << "sequence counts per channel";
    ASSERT_EQ(m.publishTime, 1000U + seq);
    RTC::TimedOdometry s{};
    std::string reason;
    ASSERT_TRUE(decodePayload(m.data.data(), m.data.size(), s, reason));
    ASSERT_EQ(s.x, static_cast<double>(seq));
  }
}

// A file cut after its header is not an error: the scan returns what it could read, with complete
// false and a reason. Cuts inside the header are refused instead, which is why the loop starts
// beyond it.
TEST(McapFile, CutAnywhereReadsEveryWholeChunkAndNeverAPartOne) {
  const std::string path = recordTwoChannels(200, 2048);
  const auto bytes = readAll(path);
  McapScan full;
  const auto all = readMessages(path, &full);
  std::size_t previous = 0;
  // Every cut point from just past the header to just before the end: the count of readable
  // messages only grows, always by whole chunks, and never throws.
  for (std::size_t cut = 40; cut < bytes.size(); cut += 97) {
    const std::string cutPath = scratch("cut.mcap");
    writeAll(cutPath, bytes, cut);
    McapScan scan;
    std::vector<McapMessage> got;
    ASSERT_NO_THROW(got = readMessages(cutPath, &scan)) << "cut at " << cut;
    EXPECT_FALSE(scan.complete);
    EXPECT_FALSE(scan.cutReason.empty());
    ASSERT_GE(got.size(), previous) << "cut at " << cut;
    ASSERT_LE(got.size(), all.size());
    // What is read must be a prefix of the full recording, in the same order, with no message
    // skipped or altered.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].data, all[i].data);
    previous = got.size();
  }
  // The last cut lies less than 97 bytes before the end. By then the chunks are whole and just the
  // closing part of the file is missing.
  EXPECT_EQ(previous, all.size()) << "a cut in the summary keeps every message";
}

// One row of the table of refused files; reason is a part of the expected message, not all of it.
struct BadFile {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* reason;
};

// The content starts at at + 9, after the opcode and the 8-byte length; length counts the content
// alone, so the next record is at at + 9 + length.
struct TopRecord {
  std::size_t at;  // of the opcode
  std::uint8_t opcode;
  std::uint64_t length;
};

// The records outside chunks, in file order, up to the footer.
std::vector<TopRecord> topRecords(const std::vector<std::uint8_t>& bytes) {
  std::vector<TopRecord> records;
  // Starts after the 8 bytes of magic. The condition asks for a whole opcode and length before
  // they are read.
  for (std::size_t i = 8; i + 9 <= bytes.size();) {
    std::uint64_t len = 0;
    for (int b = 0; b < 8; ++b) len |= static_cast<std::uint64_t>(bytes[i + 1 + b]) << (8 * b);
    records.push_back({i, bytes[i], len});
    // The footer is added to the list before the walk stops. Behind it comes the closing magic,
    // which would otherwise be read as one more record.
    if (bytes[i] == 0x02) break;
    i += 9 + len;
  }
  return records;
}

// The n-th (from 0) record of this opcode outside chunks.
TopRecord nthRecord(const std::vector<std::uint8_t>& bytes, std::uint8_t opcode, int n) {
  for (const auto& r : topRecords(bytes)) {
    // The decrement runs only when the opcode matches, so n counts records of that opcode and not
    // the ones passed over.
    if (r.opcode == opcode && n-- == 0) return r;
  }
  // The fatal ASSERT macros need a function returning void, so the failure is recorded and a zero
  // record returned.
  ADD_FAILURE() << "no record " << int{opcode};
  return {0, 0, 0};
}

// Overwrites four bytes in place, low byte first as MCAP stores integers. The file keeps its size
// and the other records keep their offsets; at + 4 must not go past the end.
void putU32At(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  for (int b = 0; b < 4; ++b)
    bytes[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
}

TEST(McapFile, AFileThatIsNoRecordingGetsOneLineSayingWhy) {
  // A chunk size far above what twenty messages need puts them in a single chunk, so damage to it
  // hits the first and last chunk alike.
  const auto good = readAll(recordTwoChannels(10, 100000));
  std::vector<std::uint8_t> corrupted = good;
  // A byte inside the first chunk's records: the CRC must catch it.
  const std::size_t chunkAt = [&] {
    // Steps from record to record until the chunk opcode 0x06. An offset of 0 can mean "none
    // found", as the magic is there and no record can be.
    for (std::size_t i = 8; i + 9 < good.size();) {
      std::uint64_t len = 0;
      for (int b = 0; b < 8; ++b) len |= static_cast<std::uint64_t>(good[i + 1 + b]) << (8 * b);
      if (good[i] == 0x06) return i;
      i += 9 + len;
    }
    return std::size_t{0};
  }();
  ASSERT_NE(chunkAt, 0U);
  // Nine bytes skip the opcode and the length. The chunk's times, sizes, CRC and compression name
  // come first in its content, so 80 bytes further in lies the data the CRC covers.
  corrupted[chunkAt + 9 + 80] ^= 0xFF;
  // After the magic and header of a good file: a record whose length no file could hold.
  const std::size_t headerEnd = 8 + 9 + (good[9] | (good[10] << 8));
  std::vector<std::uint8_t> huge(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(headerEnd));
  for (const std::uint8_t b : {0x05, 0, 0, 0, 0, 0, 1, 0, 0}) huge.push_back(b);  // 2^40 bytes
  // The summary's copy of the first channel names another topic than the data section's.
  std::vector<std::uint8_t> summaryDiffers = good;
  // Channel records 0 and 1 are the data section's, so number 2 is the first of the summary. The
  // topic's text starts after two u16 ids and its u32 length, 8 bytes in. Flipping bit 0x20 turns
  // V into v, so the record stays well formed and just disagrees.
  summaryDiffers[nthRecord(good, 0x04, 2).at + 9 + 8] ^= 0x20;
  std::vector<std::uint8_t> escapeInName = good;
  // The same byte becomes an escape character. The message has to show it as the text \x1b, not
  // send it raw to a terminal.
  escapeInName[nthRecord(good, 0x04, 2).at + 9 + 8] = 0x1B;
  // The first channel's metadata map ({"address": "a"}, 16 bytes) says 10: its entry overruns it.
  std::vector<std::uint8_t> shortMap = good;
  // After the 9 leading bytes: two ids (4), the topic's length (4) and its 19 characters, then the
  // encoding's length (4) and the 3 of "cdr". There the u32 byte length of the map begins.
  const std::size_t mapAt = nthRecord(good, 0x04, 0).at + 9 + 4 + 4 + 19 + 4 + 3;
  putU32At(shortMap, mapAt, 10);
  // Maps of the summary that claim more bytes than their record holds.
  std::vector<std::uint8_t> statisticsMap = good;
  // The map follows the message count (8), the schema count (2), four u32 counts (16) and the
  // first and last time (16).
  putU32At(statisticsMap, nthRecord(good, 0x0B, 0).at + 9 + 8 + 2 + 16 + 16, 1000);
  std::vector<std::uint8_t> chunkIndexMap = good;
  // Four u64 fields, the chunk's two times, its offset and its length, come before this map: 32
  // bytes.
  putU32At(chunkIndexMap, nthRecord(good, 0x08, 0).at + 9 + 32, 1000);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<std::uint8_t> secondHeader(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(headerEnd));
  // Copies from byte 8, so the magic is not repeated but the header record is, and the rest of the
  // good file follows.
  secondHeader.insert(secondHeader.end(), good.begin() + 8, good.end());
  const std::vector<BadFile> rows = {
      {"empty", {}, "the file is empty"},
      {"summary channel differs from the data section's", summaryDiffers,
       "channel 0 is defined twice, differently (\"Vantrel0.OdometryIn\", then \"vantrel0.OdometryIn\")"},
      {"a control byte in a name", escapeInName, "then \"\\x1bantrel0.OdometryIn\")"},
      {"map shorter than its entries", shortMap, "a channel record's map entries overrun its length"},
      {"statistics map past its record", statisticsMap, "a statistics record's map of 1000 bytes runs past"},
      {"chunk index map past its record", chunkIndexMap,
       "a chunk index record's map of 1000 bytes runs past"},
      {"bytes after the closing magic", trailing, "1 bytes follow the closing magic"},
      {"a second header", secondHeader, "a second header record"},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not an MCAP file"},
      {"magic only", std::vector<std::uint8_t>(good.begin(), good.begin() + 8),
       "cut short inside its header"},
      {"half a header", std::vector<std::uint8_t>(good.begin(), good.begin() + 20),
       "cut short inside its header"},
      {"half the magic", std::vector<std::uint8_t>(good.begin(), good.begin() + 6),
       "cut short inside its header"},
      {"corrupted chunk", corrupted, "is corrupted (its CRC does not match)"},
      {"absurd record length", huge, "a record claims 1099511627776 bytes"},
  };
  // The file is rewritten under one path, and a row that is accepted or gives the wrong text does
  // not keep the later rows from running.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = scratch("bad.mcap");
    writeAll(path, row.bytes, row.bytes.size());
    try {
      scanMcap(path, [](const McapMessage&) { return true; });
      ADD_FAILURE() << "read without complaint";
    } catch (const McapError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(row.reason), std::string::npos) << what;
      // A find() result of 0 means that the message begins with the path.
      EXPECT_EQ(what.find(path), 0U) << "names the file first: " << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << "one line: " << what;
    }
  }
}

// A length of 2^40 is refused as absurd, but one billion bytes (0x3B9ACA00, low byte first) could
// be a real record in a file that was cut. With 100 bytes behind it, the scan has to report a cut
// and no messages.
TEST(McapFile, ALengthBeyondTheEndOfTheFileReadsAsCutWithoutAllocatingIt) {
  auto bytes = readAll(recordTwoChannels(10, 100000));
  const std::size_t headerEnd = 8 + 9 + (bytes[9] | (bytes[10] << 8));
  bytes.resize(headerEnd);
  for (const std::uint8_t b : {0x05, 0x00, 0xCA, 0x9A, 0x3B, 0, 0, 0, 0}) bytes.push_back(b);  // ~1 GB
  bytes.resize(bytes.size() + 100, 0);
  const std::string path = scratch("long.mcap");
  writeAll(path, bytes, bytes.size());
  McapScan scan;
  EXPECT_TRUE(readMessages(path, &scan).empty());
  EXPECT_FALSE(scan.complete);
  EXPECT_NE(scan.cutReason.find("ends inside a record"), std::string::npos) << scan.cutReason;
}

TEST(McapFile, AWriterThatNeverClosesLeavesEveryFlushedChunkReadable) {
  const std::string path = scratch("open.mcap");
  {
    // A chunk of 1 MiB does not fill up with forty small messages, so flushChunk() alone decides
    // what is on disk when the copy is taken.
    McapWriter writer(path, 1 << 20);
    const auto schema = writer.addSchema(kTimedOdometrySchemaName, "omgidl", kTimedOdometrySchemaIdl);
    const auto channel = writer.addChannel(schema, "T", "cdr", {});
    for (std::uint32_t seq = 1; seq <= 30; ++seq)
      writer.write(channel, seq, seq, encodePayload(odometry(seq)));
    writer.flushChunk();
    for (std::uint32_t seq = 31; seq <= 40; ++seq)
      writer.write(channel, seq, seq, encodePayload(odometry(seq)));
    // What a crash leaves: the file as it is on disk now, before close().
    const auto bytes = readAll(path);
    const std::string crashed = scratch("crashed.mcap");
    writeAll(crashed, bytes, bytes.size());
    McapScan scan;
    EXPECT_EQ(readMessages(crashed, &scan).size(), 30U) << "the flushed chunk, not the open one";
    EXPECT_FALSE(scan.complete);
  }
  // By now the writer has gone out of scope, so its destructor has added the ten messages of the
  // open chunk to the thirty flushed ones.
  EXPECT_EQ(readMessages(path).size(), 40U) << "the destructor closes the file";
}

// Every channel id a file can hold, each message on another one: a reader that does per-message work
// in the number of channels needs about a minute here, one linear in the file well under a second.
TEST(McapFile, ReadsAFileOfEveryChannelIdAndManyMessagesInOnePass) {
  // Channel ids are 16 bits wide, so 65536 channels use them up, from 0 to 65535.
  constexpr std::uint32_t kChannels = 65536, kMessages = 100000;
  const std::string path = scratch("wide.mcap");
  {
    McapWriter writer(path);
    const auto schema = writer.addSchema(kTimedOdometrySchemaName, "omgidl", kTimedOdometrySchemaIdl);
    for (std::uint32_t i = 0; i < kChannels; ++i)
      writer.addChannel(schema, "c" + std::to_string(i), "cdr", {});
    const auto payload = encodePayload(odometry(1));
    for (std::uint32_t seq = 0; seq < kMessages; ++seq) {
      // 7919 is odd and so shares no factor with 65536: the first 65536 messages land on as many
      // different channels, and neighbours are far apart. Message 1 goes to channel 7919, message
      // 9 to 71271 - 65536 = 5735.
      writer.write(static_cast<std::uint16_t>(seq * 7919U % kChannels), seq, seq, payload);
    }
  }
  // The scan runs on its own thread so that a slow one fails the test instead of blocking it. The
  // callback returns false once giveUp is set, which ends the scan early.
  std::atomic<bool> giveUp{false};
  std::promise<McapScan> result;
  std::thread scanner([&] {
    try {
      result.set_value(scanMcap(path, [&](const McapMessage&) { return !giveUp.load(); }));
    } catch (...) {
      // An exception leaving the thread function would end the whole process. Stored in the
      // promise, it is thrown again by get() in the test.
      result.set_exception(std::current_exception());
    }
  });
  auto scanned = result.get_future();
  const bool finished = scanned.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Has to be set before the join, which would otherwise wait for a slow scan to run to its end.
  // The join in turn comes before the ASSERT, because that returns from the test and destroying a
  // thread not yet joined terminates the program.
  giveUp = true;
  scanner.join();
  ASSERT_TRUE(finished) << "the scan of " << kMessages << " messages on " << kChannels
                        << " channels did not finish within 30 s";
  const McapScan scan = scanned.get();
  // Adding up the counts per channel shows that no message was lost or counted twice, whichever
  // channel it was on.
  std::uint64_t total = 0;
  for (const auto& entry : scan.messageCounts) total += entry.second;
  EXPECT_EQ(total, kMessages);
  EXPECT_EQ(scan.channels.size(), kChannels);
  EXPECT_TRUE(scan.complete);
}

}  // namespace
