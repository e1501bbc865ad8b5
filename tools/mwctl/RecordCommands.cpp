// record, play, info: what flowed through ports, kept in an MCAP file and put back later.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/client/Connection.h"
#include "tools/client/SignalWaker.h"
#include "tools/common/Printable.h"
#include "tools/common/SampleClock.h"
#include "tools/mwctl/Context.h"
#include "tools/mwctl/LocalPeer.h"
#include "tools/mwctl/PortWatch.h"
#include "tools/recording/McapReader.h"
#include "tools/recording/McapWriter.h"
#include "tools/recording/OdometryCdr.h"
#include "tools/recording/RecordingProfile.h"

namespace vantrel::tools {
namespace {

using Clock = std::chrono::steady_clock;

// The sum is formed in 64 bits, because 5 s is already 5,000,000,000 ns, more than 32 bits hold. A
// stamp of 1 s and 500 ns gives 1000000500.
std::uint64_t stampNs(const RTC::Time& t) {
  return static_cast<std::uint64_t>(t.sec) * 1000000000ULL + t.nsec;
}

// Decimal kilobytes with no larger unit: 1,234,567 bytes print as 1234.6 kB.
std::string kilobytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1000.0);
  return text;
}

// ---- record ---------------------------------------------------------------------------------------

struct RecordOptions {
  std::vector<std::string> ports;
  std::string output;
  double duration = 0;
  std::string profile = "vantrel";
  std::string frameId = "odom", childFrameId = "base_link";
};

// Attaches the taps and checks the profile before the writer is made, so a wrong port or profile
// is refused before the output is touched. From then on one index ties together a port's watch,
// its channel and its sample count, so the three vectors must keep the same order.
int runRecord(Context& ctx, const RecordOptions& options) {
  SignalWaker waker;
  std::vector<std::unique_ptr<PortWatch>> watches;
  std::set<std::string> seen;
  for (const auto& address : options.ports) {
    auto watch = std::make_unique<PortWatch>(ctx, address);
    // Compares the resolved name, not the address as typed, so two spellings that resolve to the
    // same name are refused. Topics are made from this name too, and a repeat would give two
    // channels one topic.
    if (!seen.insert(watch->port().fullName).second) {
      throw ToolError(watch->port().display + " is named twice");
    }
    watches.push_back(std::move(watch));
  }

  const auto profile =
      vantrel::tools::RecordingProfile::named(options.profile, options.frameId, options.childFrameId);
  // The option's own check admits only vantrel and ros2. This one covers a name that is accepted
  // there but unknown to the profiles.
  if (!profile) {
    throw ToolError("--profile " + options.profile + ": expected " + vantrel::tools::kRecordingProfileNames);
  }
  std::unique_ptr<vantrel::tools::McapWriter> writer;
  try {
    writer =
        std::make_unique<vantrel::tools::McapWriter>(options.output, 512 * 1024, profile->headerProfile());
  } catch (const std::runtime_error& e) {
    throw ToolError(e.what());
  }
  // One schema serves the whole file, since each watched port carries odometry and is written in
  // the same profile.
  const std::uint16_t schema =
      writer->addSchema(profile->schemaName(), profile->schemaEncoding(), profile->schemaText());
  std::vector<std::uint16_t> channels;
  for (const auto& watch : watches) {
    // runPlay reads the "address" entry back to find the port to play into when no --map is given,
    // so the key has to stay the same in both places.
    channels.push_back(
        writer->addChannel(schema, profile->topic(watch->port().fullName), "cdr",
                           {{"address", watch->port().display}, {"port_type", watch->port().type}}));
  }

  const auto start = Clock::now();
  // Without a duration the end lies at the clock's maximum, so the loop condition needs no
  // separate case.
  const auto end = options.duration > 0 ? start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(options.duration))
                                        : Clock::time_point::max();
  auto nextReport = start + std::chrono::seconds(1);
  std::vector<std::uint64_t> counts(watches.size(), 0);
  auto droppedTotal = [&] {
    std::uint64_t total = 0;
    for (const auto& w : watches) total += w->dropped();
    return total;
  };
  try {
    while (!waker.interrupted() && Clock::now() < end) {
      // Each poll waits a little, so that the loop sleeps while the ports are quiet yet every
      // tap is drained long before its queue fills.
      const std::uint32_t wait = static_cast<std::uint32_t>(std::max<std::size_t>(1, 50 / watches.size()));
      // The wait divides 50 ms among the ports: one port waits 50, four wait 12 each, and beyond
      // 50 ports the quotient 0 is raised to 1. The ports argument is required, so the divisor is
      // not 0.
      for (std::size_t i = 0; i < watches.size(); ++i) {
        for (const auto& tapped : watches[i]->poll(4096, wait)) {
          // A sample that could not be decoded has nothing to encode. It is left out of the file
          // and of the counts.
          if (!tapped.decoded) continue;
          // The decoded sample is encoded again by the profile, so the file holds the profile's
          // message layout and not the bytes the tap delivered.
          writer->write(channels[i], tapped.arrivalNs, stampNs(tapped.sample.tm),
                        profile->encode(tapped.sample));
          ++counts[i];
        }
      }
      if (Clock::now() >= nextReport) {
        // Once a second the open chunk goes to disk: a crash loses at most the last second.
        writer->flushChunk();
        std::cerr << "recording " << options.output << ": " << writer->messageCount() << " samples, "
                  << kilobytes(writer->bytesWritten()) << ", " << droppedTotal() << " dropped\n";
        nextReport += std::chrono::seconds(1);
        // If the loop fell more than a second behind, the schedule restarts from now instead of
        // flushing and reporting several times in a row.
        if (nextReport < Clock::now()) nextReport = Clock::now() + std::chrono::seconds(1);
      }
    }
    // What the taps queued before the stop still belongs in the file: drain without waiting
    // (bounded, as the queues are).
    for (std::size_t i = 0; i < watches.size(); ++i) {
      // At most 64 rounds of 4096, or 262,144 samples per port, so a port that keeps publishing
      // cannot hold the command open after Ctrl-C. An empty batch ends the drain sooner.
      for (int round = 0; round < 64; ++round) {
        const auto batch = watches[i]->poll(4096, 0);
        for (const auto& tapped : batch) {
          if (!tapped.decoded) continue;
          writer->write(channels[i], tapped.arrivalNs, stampNs(tapped.sample.tm),
                        profile->encode(tapped.sample));
          ++counts[i];
        }
        if (batch.empty()) break;
      }
    }
    // Closed inside the try so that a failure to finish the file is reported as well, and before
    // the message and byte totals are read for the summary.
    writer->close();
  } catch (const std::runtime_error& e) {
    throw ToolError(e.what());
  }
  // Measured after the drain and the close, so it can exceed the requested --duration a little.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  nlohmann::json doc = {{"file", options.output},
                        {"samples", writer->messageCount()},
                        {"bytes", writer->bytesWritten()},
                        {"dropped", droppedTotal()},
                        {"duration_s", seconds}};
  std::string text;
  char head[256];
  std::snprintf(head, sizeof head, "recorded %llu samples in %.1f s to %s (%s, %llu dropped)",
                static_cast<unsigned long long>(writer->messageCount()), seconds, options.output.c_str(),
                kilobytes(writer->bytesWritten()).c_str(), static_cast<unsigned long long>(droppedTotal()));
  text = head;
  doc["channels"] = nlohmann::json::array();
  for (std::size_t i = 0; i < watches.size(); ++i) {
    const std::string topic = profile->topic(watches[i]->port().fullName);
    doc["channels"].push_back({{"topic", topic}, {"samples", counts[i]}, {"dropped", watches[i]->dropped()}});
    text += "\n  " + topic + "  " + std::to_string(counts[i]) + " samples, " +
            std::to_string(watches[i]->dropped()) + " dropped";
  }
  ctx.emit(doc, text);
  return 0;
}

// ---- info -----------------------------------------------------------------------------------------

McapScan scanFile(const std::string& path, const std::function<bool(const McapMessage&)>& onMessage) {
  try {
    return scanMcap(path, onMessage);
  } catch (const McapError& e) {
    throw ToolError(e.what());
  }
}

int runInfo(Context& ctx, const std::string& path) {
  // The callback accepts each message and keeps none: the counts, times, channels and schemas come
  // from the scan's own result.
  const McapScan scan = scanFile(path, [](const McapMessage&) { return true; });
  const std::uint64_t total = scan.messages;
  // Without messages there are no log times to subtract, so the duration is given as 0.
  const double duration = total == 0 ? 0.0 : static_cast<double>(scan.lastLogTime - scan.firstLogTime) / 1e9;

  nlohmann::json doc = {{"file", path},
                        {"complete", scan.complete},
                        {"messages", total},
                        {"chunks", scan.chunks},
                        {"duration_s", duration},
                        {"start_ns", scan.firstLogTime},
                        {"end_ns", scan.lastLogTime}};
  if (!scan.complete) doc["cut"] = scan.cutReason;
  char line[512];
  // The string joined for the cut reason is a temporary that lives until this call ends. Its
  // c_str() must not be kept for use after it.
  std::snprintf(line, sizeof line, "%s: %llu messages in %llu chunks, %.3f s%s", path.c_str(),
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(scan.chunks),
                duration, scan.complete ? "" : (" (cut short: " + scan.cutReason + ")").c_str());
  std::string text = line;
  text += "\nchannels:";
  doc["channels"] = nlohmann::json::array();
  for (const auto& [id, channel] : scan.channels) {
    // A channel may name a schema the file does not hold. The text then says "no schema", and the
    // JSON entry below gets no schema field.
    const auto schema = scan.schemas.find(channel.schemaId);
    const std::string schemaText = schema == scan.schemas.end()
                                       ? "no schema"
                                       : schema->second.name + " (" + schema->second.encoding + ")";
    // Needs a count for each listed channel, also one without messages: at() throws
    // std::out_of_range when the entry is absent.
    const std::uint64_t count = scan.messageCounts.at(id);
    // Names from the file reach the terminal with their control characters escaped.
    text += "\n  " + std::to_string(id) + "  " + printable(channel.topic) + "  " + std::to_string(count) +
            " messages  " + printable(schemaText) + "  " + printable(channel.messageEncoding);
    // The JSON entry takes the names as they are, because writing JSON escapes control characters
    // by itself.
    nlohmann::json entry = {{"id", id},
                            {"topic", channel.topic},
                            {"messages", count},
                            {"message_encoding", channel.messageEncoding},
                            {"metadata", channel.metadata}};
    if (schema != scan.schemas.end()) {
      entry["schema"] = {{"name", schema->second.name}, {"encoding", schema->second.encoding}};
    }
    doc["channels"].push_back(entry);
  }
  text += "\nschemas:";
  doc["schemas"] = nlohmann::json::array();
  for (const auto& [id, schema] : scan.schemas) {
    text += "\n  " + std::to_string(id) + "  " + printable(schema.name) + "  " + printable(schema.encoding) +
            "  " + std::to_string(schema.data.size()) + " bytes";
    doc["schemas"].push_back(
        {{"id", id}, {"name", schema.name}, {"encoding", schema.encoding}, {"data", schema.data}});
  }
  ctx.emit(doc, text);
  return 0;
}

// ---- play -----------------------------------------------------------------------------------------

struct PlayOptions {
  std::string file;
  std::vector<std::string> maps;
  double rate = 1.0;
  bool loop = false;
  bool restamp = false;
};

// One in-port that samples are played into, through an out-port of mwctl's own (push, flush).
// Disconnects on destruction, so a refusal half-way through the set-up leaves no connector behind.
struct PlayTarget {
  Port port;
  std::unique_ptr<LocalPeer> peer;
  Connection connection;
  std::uint64_t played = 0;

  // Has to be declared, since the deleted copy constructor suppresses the implicit default one.
  // Copies are barred because each would disconnect the same connector.
  PlayTarget() = default;
  PlayTarget(const PlayTarget&) = delete;
  PlayTarget& operator=(const PlayTarget&) = delete;
  ~PlayTarget() {
    // The id is empty until connectPorts has succeeded, so a target that failed earlier has
    // nothing to undo. The connector goes first, while the local port at its other end still
    // exists.
    if (!connection.id.empty()) disconnectQuietly(port, connection.id);
    peer.reset();
  }
};

// Reads the file at least twice. The first scan collects the channels, so that each port is
// resolved, checked and connected before any sample is sent; each later pass reads the messages
// again and sends them at their due times.
int runPlay(Context& ctx, const PlayOptions& options) {
  SignalWaker waker;
  const McapScan scan = scanFile(options.file, [](const McapMessage&) { return true; });
  // A file that was cut short is still played as far as it can be read; the reason is only
  // reported.
  if (!scan.complete) std::cerr << "mwctl: " << options.file << ": " << scan.cutReason << "\n";

  std::map<std::string, std::string> maps;  // channel (topic or id) -> port address
  for (const auto& text : options.maps) {
    const auto eq = text.find('=');
    // Splits at the first equals sign and refuses an empty side, so "odom=" and
    // "=Vantrel0.OdometryIn" both fail here.
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
      throw ToolError("--map " + text + ": expected CHANNEL=PORT (a topic or channel id of " + options.file +
                      ", then an in-port)");
    }
    // When a channel is named twice in the same form, the later --map replaces the earlier one.
    maps[text.substr(0, eq)] = text.substr(eq + 1);
  }
  std::set<std::string> names;  // every channel by topic and by id
  for (const auto& [id, channel] : scan.channels) {
    names.insert(channel.topic);
    names.insert(std::to_string(id));
  }
  // A misspelt channel would otherwise match nothing and be left out in silence. The check comes
  // before any port is connected.
  for (const auto& [channel, port] : maps) {
    if (names.count(channel) == 0)
      throw ToolError("--map " + channel + "=" + port + ": " + options.file + " has no channel " + channel);
  }

  ctx.orb().serve();
  // Plain pointers into targets, which owns the objects. They stay valid while targets grows,
  // because each object is held by its own unique_ptr and does not move.
  std::map<std::uint16_t, PlayTarget*> byChannel;
  std::map<std::uint16_t, vantrel::tools::OdometryDecoder> decoders;
  std::map<std::string, std::unique_ptr<PlayTarget>> targets;  // by port address
  for (const auto& [id, channel] : scan.channels) {
    std::string address;
    if (auto m = maps.find(channel.topic); m != maps.end()) address = m->second;
    // Looked up after the topic, so the id wins when both are mapped: for channel 3 with topic
    // odom, "--map odom=A --map 3=B" plays into B.
    if (auto m = maps.find(std::to_string(id)); m != maps.end()) address = m->second;
    if (address.empty() && !maps.empty()) continue;  // --map picks the channels to play
    const auto schema = scan.schemas.find(channel.schemaId);
    const auto decoder = schema == scan.schemas.end()
                             ? nullptr
                             : vantrel::tools::odometryDecoderFor(
                                   schema->second.name, schema->second.encoding, channel.messageEncoding);
    // Reached only by channels chosen for playing. With --map an unsupported channel that is not
    // mapped was passed over above; without it, one such channel stops the command.
    if (decoder == nullptr) {
      throw ToolError(vantrel::tools::printable(
          options.file + ": channel " + channel.topic + " holds " +
          (schema == scan.schemas.end() ? std::string("messages without a schema")
                                        : schema->second.name + " (" + schema->second.encoding + ")") +
          " in " + channel.messageEncoding +
          "; play puts RTC::TimedOdometry (omgidl, cdr) or nav_msgs/msg/Odometry (ros2msg, cdr) only"));
    }
    decoders[id] = decoder;
    if (address.empty()) {
      // With no --map the port recorded by runRecord is used. A file from another writer may lack
      // this entry, and then the user has to name the port.
      const auto recorded = channel.metadata.find("address");
      if (recorded == channel.metadata.end()) {
        throw ToolError(printable("channel " + channel.topic + " names no port to play into: give --map " +
                                  channel.topic + "=COMP.PORT"));
      }
      address = recorded->second;
    }
    // Channels with the same address share one target and so one connection. The lookup inserts an
    // empty pointer for a new address, which the block below fills.
    auto& target = targets[address];
    if (!target) {
      target = std::make_unique<PlayTarget>();
      target->port = ctx.resolver().port(address);
      // A recording taken from an out-port carries that out-port's address, so playing it without
      // --map ends here.
      if (target->port.type == "DataOutPort") {
        throw ToolError(target->port.display + " (for channel " + channel.topic +
                        ") is an out-port: play writes into in-ports (give --map " + channel.topic +
                        "=COMP.IN-PORT)");
      }
      target->peer = LocalPeer::withOutPort();
      ConnectorRequest request;
      request.name = "mwctl-play";
      request.dataflow = "Push";
      request.subscription = "Flush";  // sent in this thread, on our own schedule
      // Stored in the target at once, so if a later channel is refused, the target's destructor
      // removes this connector.
      target->connection = connectPorts(target->peer->port(), target->port, request, ctx.timeoutMs());
    }
    byChannel[id] = target.get();
  }

  std::uint64_t played = 0, undecodable = 0;
  std::string lastReason;
  // Returning false from the callback ends only the scan of this pass; this flag also ends the
  // loop around it.
  bool stop = false;
  do {
    // The recorded spacing (log times), scaled by --rate, from the first message of each pass.
    const auto passStart = Clock::now();
    std::uint64_t firstLog = 0;
    bool first = true;
    scanFile(options.file, [&](const McapMessage& message) {
      const auto found = byChannel.find(message.channelId);
      if (found == byChannel.end()) return true;
      // Set by the first message of a played channel, after the others were filtered out, so a
      // pass does not open with a wait for messages that are not sent.
      if (first) {
        firstLog = message.logTime;
        first = false;
      }
      // Log times are unsigned, so a message logged before the first one would wrap to a huge
      // offset. It gets 0 and is sent at once.
      const double offset =
          message.logTime >= firstLog ? static_cast<double>(message.logTime - firstLog) / 1e9 : 0;
      // Due times count from the start of the pass, so small delays do not add up. A message
      // logged 0.5 s after the first is due 0.25 s into the pass at --rate 2.
      const auto due = passStart + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(offset / options.rate));
      while (!waker.interrupted() && Clock::now() < due) {
        // The cast drops fractions of a millisecond: with 0.4 ms left it gives 0, and the loop
        // would spin. The added millisecond makes it sleep past the due time.
        waker.wait(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()) +
                   std::chrono::milliseconds(1));
      }
      // Tested apart from the wait, because a message that is already due skips the loop above and
      // Ctrl-C must still stop it.
      if (waker.interrupted()) {
        stop = true;
        return false;
      }
      PlayTarget* target = found->second;
      RTC::TimedOdometry sample{};
      // A message that does not decode is counted and skipped, and playing goes on. Each failure
      // may replace the reason, so the note at the end quotes one reason for the whole count.
      if (!decoders.at(message.channelId)(message.data.data(), message.data.size(), sample, lastReason)) {
        ++undecodable;
        return true;
      }
      // Taken after the wait, so the stamp is the time of sending and not the time the message was
      // read from the file.
      if (options.restamp) sample.tm = stampNow(ClockKind::Monotonic);
      target->peer->write(sample);
      ++target->played;
      ++played;
      return true;
    });
  } while (options.loop && !stop && !waker.interrupted());

  if (undecodable != 0) std::cerr << "mwctl: skipped " << undecodable << " messages: " << lastReason << "\n";
  nlohmann::json doc = {{"file", options.file}, {"played", played}, {"skipped", undecodable}};
  std::string text = "played " + std::to_string(played) + " samples from " + options.file;
  doc["ports"] = nlohmann::json::array();
  // Listed in the order of the address strings, as the map sorts them, not in the order of the
  // channels.
  for (const auto& [address, target] : targets) {
    doc["ports"].push_back({{"port", target->port.display}, {"played", target->played}});
    text += "\n  " + target->port.display + "  " + std::to_string(target->played) + " samples";
  }
  ctx.emit(doc, text);
  return 0;
}

}  // namespace

// Each command binds its parser options to a shared object that its callback and action also hold,
// so the values outlive this function. The callbacks keep a reference to action, which therefore
// has to exist until parsing is over.
void addRecordCommands(CLI::App& app, Action& action) {
  auto record = std::make_shared<RecordOptions>();
  CLI::App* recordCmd = app.add_subcommand("record", "record every sample of ports into an MCAP file");
  recordCmd->add_option("ports", record->ports, "out-ports or in-ports")
      ->required()
      ->type_name("COMP.PORT...");
  recordCmd->add_option("-o,--output", record->output, "the MCAP file to write")
      ->required()
      ->type_name("FILE.mcap");
  recordCmd->add_option("--duration", record->duration, "stop after this many seconds (default: at Ctrl-C)")
      ->check(CLI::PositiveNumber)
      ->type_name("S");
  recordCmd->add_option("--profile", record->profile, "how samples are typed: vantrel or ros2")
      ->check(CLI::IsMember({"vantrel", "ros2"}))
      ->capture_default_str();
  // Both frame options are accepted with either profile and handed to the profile by name,
  // together with --profile itself.
  recordCmd->add_option("--frame-id", record->frameId, "ros2: header.frame_id of every message")
      ->capture_default_str();
  recordCmd->add_option("--child-frame-id", record->childFrameId, "ros2: child_frame_id of every message")
      ->capture_default_str();
  recordCmd->footer(
      "Watches each port through its component's tap (it takes no sample from anyone) and writes one channel "
      "per\n"
      "port (topic = COMPONENT.PORT), schema RTC::TimedOdometry (omgidl), messages in CDR; log time = when "
      "the\n"
      "port saw the sample, publish time = its stamp. A progress line each second on standard error; Ctrl-C\n"
      "ends the file cleanly. A file cut by a crash is readable up to its last whole chunk (at most 1 s "
      "lost).\n"
      "--profile ros2 writes what rosbag2 writes instead: topic /COMPONENT/PORT, schema "
      "nav_msgs/msg/Odometry\n"
      "(ros2msg), header.stamp = the sample's stamp, pose = x, y and theta as a quaternion, zero twist.");
  // Two steps: the callback runs during parsing and stores the action, and the recording starts
  // when main calls that action with a Context.
  recordCmd->callback(
      [record, &action] { action = [record](Context& ctx) { return runRecord(ctx, *record); }; });

  auto play = std::make_shared<PlayOptions>();
  CLI::App* playCmd =
      app.add_subcommand("play", "put the samples of an MCAP file into in-ports, as recorded");
  playCmd->add_option("file", play->file, "an MCAP file made by mwctl record (either --profile)")
      ->required()
      ->type_name("FILE.mcap");
  playCmd->add_option("--map", play->maps, "play channel (topic or id) into this in-port")
      ->type_name("CHANNEL=PORT");
  // The lower bound keeps the factor above zero, which runPlay relies on when it divides by it.
  playCmd->add_option("--rate", play->rate, "speed factor: 2 plays twice as fast")
      ->check(CLI::Range(0.001, 1000.0))
      ->capture_default_str();
  playCmd->add_flag("--loop", play->loop, "start again at the end, until Ctrl-C");
  playCmd->add_flag("--restamp", play->restamp, "stamp each sample with the send time (monotonic) instead");
  playCmd->footer(
      "With --map, only the mapped channels are played, each into its port; without, every channel goes to\n"
      "the port it was recorded from (which must be an in-port).\n"
      "Samples keep their recorded spacing (scaled by --rate) and their recorded contents and stamps.");
  playCmd->callback([play, &action] { action = [play](Context& ctx) { return runPlay(ctx, *play); }; });

  // The path is the only argument of info, so a shared string takes the place of an options
  // struct.
  auto info = std::make_shared<std::string>();
  CLI::App* infoCmd =
      app.add_subcommand("info", "describe an MCAP file: channels, counts, duration, schemas");
  infoCmd->add_option("file", *info, "an MCAP file")->required()->type_name("FILE.mcap");
  infoCmd->callback([info, &action] { action = [info](Context& ctx) { return runInfo(ctx, *info); }; });
}

}  // namespace vantrel::tools
