// The data tools on a type mwctl knows only by its type code: the example scaler's VelocityOut
// (RTC::TimedVelocity) is echoed, recorded with the type's own IDL, published to and played back
// into a velocity in-port. Leaves its recording and what it holds for the independent reader
// (mcap_typed_reference_reader).
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "idl/MyDataType.h"
#include "support/OrbEnvironment.h"
#include "support/Process.h"
#include "support/RemoteComponent.h"
#include "support/WaitFor.h"
#include "tools/recording/DynamicSample.h"
#include "tools/recording/McapReader.h"
#include "tools/recording/McapWriter.h"
#include "tools/recording/OdometryCdr.h"
#include "tools/recording/TypeCodeIdl.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// At --rate 200 these samples last about 1.5 s, long enough for a 0.4 s split to give the three or
// more files its test asks for. The same number goes to the source as --count and to waitForScaler
// as the total to wait for.
constexpr int kSamples = 300;

std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

struct Result {
  int exitCode;
  std::string out, err;
};

// Runs one command to its end and hands back everything it printed. The failure on a timeout is
// not fatal, so the caller goes on with exit code -1, which matches neither the 0 nor the 1 that
// the tests compare with.
Result mwctl(const std::vector<std::string>& args) {
  Process p(MWCTL_PATH, args);
  if (!p.wait(60s)) {
    ADD_FAILURE() << "mwctl did not end in time";
    return {-1, p.out(), p.err()};
  }
  return {p.exitCode(), p.out(), p.err()};
}

// A decoded sample reduced to what the tests compare, with the stamp as one count of nanoseconds.
struct Velocity {
  std::uint64_t stampNs;
  double v, w;
};

// Each channel's messages by topic, velocity channels decoded by the type code, odometry by hand.
struct Recording {
  vantrel::tools::McapScan scan;
  std::map<std::string, std::vector<Velocity>> velocities;
  std::map<std::string, std::vector<RTC::TimedOdometry>> odometry;
};

// Works in two passes: the scan only collects messages, and decoding starts when scanMcap has
// returned, because the schema and topic of a channel are looked up in the scan result. Within a
// channel the messages keep their file order.
Recording readRecording(const std::string& path) {
  Recording r;
  vantrel::tools::DynamicSampleCodec codec(OrbEnvironment::orb(), RTC::_tc_TimedVelocity);
  std::map<std::uint16_t, std::vector<vantrel::tools::McapMessage>> byChannel;
  r.scan = vantrel::tools::scanMcap(path, [&](const vantrel::tools::McapMessage& m) {
    byChannel[m.channelId].push_back(m);
    return true;
  });
  for (const auto& [id, messages] : byChannel) {
    const auto& channel = r.scan.channels.at(id);
    const std::string schema = r.scan.schemas.at(channel.schemaId).name;
    // The schema name picks the decoder. Whatever is not RTC::TimedOdometry is taken for a
    // velocity, so a channel of a third type would fail the checks below instead of being skipped.
    for (const auto& m : messages) {
      std::string reason;
      if (schema == "RTC::TimedOdometry") {
        RTC::TimedOdometry s{};
        EXPECT_TRUE(vantrel::tools::decodePayload(m.data.data(), m.data.size(), s, reason)) << reason;
        r.odometry[channel.topic].push_back(s);
        continue;
      }
      CORBA::Any any;
      EXPECT_TRUE(codec.fromPayload(m.data.data(), m.data.size(), any, reason)) << reason;
      const RTC::TimedVelocity* s = nullptr;
      EXPECT_TRUE(any >>= s);
      // The failed extraction is already reported above; skipping here keeps the null pointer from
      // being read while the other messages are still checked. On success s points into `any`, so
      // its values are copied out before `any` goes out of scope.
      if (s == nullptr) continue;
      EXPECT_EQ(m.publishTime, codec.stampNs(any)) << "publish time is the sample's stamp";
      r.velocities[channel.topic].push_back({codec.stampNs(any), s->v, s->w});
    }
  }
  return r;
}

class VelocityPorts : public ::testing::Test {
 protected:
  // One process hosts both the scaler and the sink and activates them at start, so the tests
  // activate only the odometry source. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    host = std::make_unique<Process>(
        VELOCITY_PORTS_PATH, std::vector<std::string>{"--set", "orb.endpoint=giop:tcp:" + hostPort(port),
                                                      "--set", "manager.activate_on_start=true"});
    scalerRef = waitForComponent(port, "VelocityScaler0", *host);
    ASSERT_FALSE(CORBA::is_nil(scalerRef)) << host->err();
    sinkRef = waitForComponent(port, "VelocitySink0", *host);
    ASSERT_FALSE(CORBA::is_nil(sinkRef)) << host->err();
    std::filesystem::create_directories(dir);
  }
  // Drops the references while the fixture still holds the process they point into; `host` itself
  // goes later, with the other members.
  void TearDown() override {
    scalerRef = RTC::RTObject::_nil();
    sinkRef = RTC::RTObject::_nil();
  }

  // A recording of `count` velocities 10 ms apart in log time, v = 0, 1, 2, ...
  std::string velocityFile(const std::string& name, int count) {
    // Log times and stamps differ on purpose of the layout: message 20 has log time 5.2 s, tm.sec
    // 120 and v 20. The publish time is the log time, not the stamp, so readRecording would fail
    // its publish-time check on this file; the tests read the recording made at the sink instead.
    const std::string path = dir + "/" + name;
    vantrel::tools::DynamicSampleCodec codec(OrbEnvironment::orb(), RTC::_tc_TimedVelocity);
    vantrel::tools::McapWriter writer(path);
    const auto schema = writer.addSchema(codec.schemaName(), "omgidl", codec.schemaIdl());
    const auto channel = writer.addChannel(schema, "velocity", "cdr", {});
    for (int i = 0; i < count; ++i) {
      const CORBA::Any sample =
          codec.fromAssignments({"tm.sec=" + std::to_string(100 + i), "v=" + std::to_string(i)});
      // For i = 20 this is 5000000000 + 200000000 = 5200000000 ns. Such values do not fit in 32
      // bits, hence the 64-bit cast before multiplying.
      const std::uint64_t log = 5000000000ULL + static_cast<std::uint64_t>(i) * 10000000ULL;
      writer.write(channel, log, log, codec.toPayload(sample));
    }
    // The file is closed before its path is returned, because a separate player process opens it
    // next.
    writer.close();
    return path;
  }

  // The count runs on for as long as the sink lives, so callers take a value first and compare
  // later ones with it. A missing port also gives 0.
  std::uint64_t sinkReceived() {
    RTC::ComponentStats_var stats = sinkRef->get_statistics();
    for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
      if (std::string(stats->ports[i].name.in()) == "VelocitySink0.VelocityIn")
        return stats->ports[i].received;
    }
    return 0;
  }

  std::string scaler(const std::string& p) const { return hostPort(port) + "/VelocityScaler0." + p; }
  std::string sinkIn() const { return hostPort(port) + "/VelocitySink0.VelocityIn"; }

  // Starts `mwctl record` and waits for its first progress line, so its taps are attached.
  std::unique_ptr<Process> startRecording(const std::vector<std::string>& ports, const std::string& file) {
    // The global --json option goes before the subcommand. It makes the summary that stopRecording
    // parses come out as JSON.
    std::vector<std::string> args = {"--json", "record"};
    args.insert(args.end(), ports.begin(), ports.end());
    args.insert(args.end(), {"-o", file});
    auto p = std::make_unique<Process>(MWCTL_PATH, args);
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
    // has to return the process.
    EXPECT_TRUE(p->waitForOutput("recording " + file, 20s, true)) << p->err();
    return p;
  }
  // SIGINT ends the recording in order, and the summary is parsed only after the process has
  // exited, when its output is complete. With exceptions turned off, output that is not JSON gives
  // a discarded value, for which is_object() is false.
  nlohmann::json stopRecording(Process& p) {
    EXPECT_TRUE(p.signal(SIGINT));
    EXPECT_TRUE(p.wait(30s));
    EXPECT_EQ(p.exitCode(), 0) << p.err();
    return nlohmann::json::parse(p.out(), nullptr, false);
  }

  // The scaler took in `received` samples and ran enough cycles since to write the last one out.
  bool waitForScaler(std::uint64_t received) {
    // Holds the cycle count from the first poll that saw enough samples, and keeps it between
    // polls because the lambda captures it by reference. Zero means not taken yet.
    std::uint64_t cyclesThen = 0;
    return waitFor(
        [&] {
          RTC::ComponentStats_var stats = scalerRef->get_statistics();
          std::uint64_t in = 0;
          for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
            if (std::string(stats->ports[i].name.in()) == "VelocityScaler0.OdometryIn")
              in = stats->ports[i].received;
          }
          // Arrival alone is not enough, since the last sample still has to pass through the
          // scaler's cycle. If the count is first reached at cycle 812, the wait ends at cycle 817
          // or later. The count is a total since the process started, which suits a fixture that
          // starts a new process for each test.
          if (in < received) return false;
          if (cyclesThen == 0) cyclesThen = stats->execution_context.cycles;
          return stats->execution_context.cycles >= cyclesThen + 5;
        },
        30s, 10ms);
  }

  const int port = freeLoopbackPort();
  // The tests share this directory and leave their files in it, so each test uses file names of
  // its own.
  const std::string dir = buildDir() + "/typed-recordings";
  std::unique_ptr<Process> host;
  RTC::RTObject_var scalerRef, sinkRef;
};

TEST_F(VelocityPorts, AVelocityPortIsEchoedRecordedWithItsIdlAndPlayedBackByItsTypeCode) {
  const std::string file = dir + "/velocity.mcap";
  // The recorder is attached before the source is connected and activated, so that no early sample
  // is missed. The echo below is not waited for: it needs just three samples and may attach late.
  auto recorder = startRecording({scaler("VelocityOut"), scaler("OdometryOut")}, file);
  Process echo(MWCTL_PATH, {"echo", scaler("VelocityOut"), "--count", "3"});
  const int sourcePort = freeLoopbackPort();
  Process source(ODOM_SOURCE_PATH, {"--port", std::to_string(sourcePort), "--rate", "200", "--count",
                                    std::to_string(kSamples)});
  RTC::RTObject_var src = waitForComponent(sourcePort, "OdomSource0", source);
  ASSERT_FALSE(CORBA::is_nil(src)) << source.err();
  // Flush is chosen because waitForScaler waits for all 300 samples to arrive, which a
  // subscription that passes on only the newest one would not ensure.
  ASSERT_EQ(mwctl({"connect", hostPort(sourcePort) + "/OdomSource0.OdometryOut", scaler("OdometryIn"),
                   "--subscription", "flush"})
                .exitCode,
            0);
  ASSERT_EQ(mwctl({"activate", hostPort(sourcePort) + "/OdomSource0"}).exitCode, 0);
  // The order matters: the source ends first, then the scaler works off what it received, and only
  // then does the recorder stop. Stopping earlier could cut off the last velocities.
  ASSERT_TRUE(source.wait(60s));
  ASSERT_TRUE(waitForScaler(kSamples));
  const auto summary = stopRecording(*recorder);
  EXPECT_EQ(summary["dropped"], 0) << summary;

  // echo prints the members by name, in declaration order.
  ASSERT_TRUE(echo.wait(30s));
  EXPECT_EQ(echo.exitCode(), 0) << echo.err();
  // regex_match has to cover the whole line, so an extra, missing or reordered member fails. The
  // two doubles are matched as any text without blanks, which lets signs and exponents through.
  const std::regex line(R"(tm\.sec=\d+ tm\.nsec=\d+ v=\S+ w=\S+)");
  std::istringstream lines(echo.out());
  int echoed = 0;
  for (std::string l; std::getline(lines, l); ++echoed) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(echoed, 3) << echo.out();

  // The file: one schema per type, the velocity one the IDL of the port's type code; each velocity
  // is the motion between the scaled poses recorded beside it.
  const Recording r = readRecording(file);
  ASSERT_TRUE(r.scan.complete) << r.scan.cutReason;
  std::map<std::string, std::string> schemas;
  // Encoding and text are joined so that one comparison checks both. A missing schema reads back
  // as an empty string below and fails the comparison.
  for (const auto& [id, schema] : r.scan.schemas) schemas[schema.name] = schema.encoding + "\n" + schema.data;
  EXPECT_EQ(schemas["RTC::TimedVelocity"],
            "omgidl\n" + vantrel::tools::idlOfTypeCode(RTC::_tc_TimedVelocity));
  EXPECT_EQ(schemas["RTC::TimedOdometry"], std::string("omgidl\n") + vantrel::tools::kTimedOdometrySchemaIdl);
  const auto& velocities = r.velocities.at("VelocityScaler0.VelocityOut");
  const auto& poses = r.odometry.at("VelocityScaler0.OdometryOut");
  // Velocities and poses are paired by index from here on, which holds only if both topics have
  // the same number of messages; the stamp check in the loop confirms each pair.
  ASSERT_EQ(velocities.size(), poses.size());
  ASSERT_GE(velocities.size(), 10u);
  // Counts the pairs that show real motion. Without it the loop could pass with every pair skipped
  // or every velocity zero.
  int moving = 0;
  // Starts at 1 because the first pose has no predecessor to measure a motion from.
  for (std::size_t i = 1; i < poses.size(); ++i) {
    const auto ns = [](const RTC::Time& t) {
      return static_cast<std::uint64_t>(t.sec) * 1000000000ULL + t.nsec;
    };
    ASSERT_EQ(velocities[i].stampNs, ns(poses[i].tm)) << i;
    // Seconds and nanoseconds are subtracted apart and as doubles, so a smaller nsec gives a
    // negative part instead of wrapping round. From 10 s 995000000 ns to 11 s 0 ns this is 1 -
    // 0.995 = 0.005 s.
    const double dt = (static_cast<double>(poses[i].tm.sec) - poses[i - 1].tm.sec) +
                      (static_cast<double>(poses[i].tm.nsec) - poses[i - 1].tm.nsec) * 1e-9;
    // Two poses with the same stamp, or a stamp that went back, give no usable speed, and zero
    // would be a divisor below.
    if (dt <= 0) continue;
    // A step of 0.003 in x and 0.004 in y within 0.005 s gives v = 0.005 / 0.005 = 1.
    // EXPECT_DOUBLE_EQ allows only 4 units in the last place, so a change to the order of the
    // arithmetic here can matter.
    EXPECT_DOUBLE_EQ(velocities[i].v,
                     std::hypot(poses[i].x - poses[i - 1].x, poses[i].y - poses[i - 1].y) / dt)
        << i;
    EXPECT_DOUBLE_EQ(velocities[i].w, (poses[i].theta - poses[i - 1].theta) / dt) << i;
    moving += velocities[i].v > 0;
  }
  EXPECT_GT(moving, 0);

  // What the independent reader must find in the file.
  nlohmann::json expected = {
      {"file", file}, {"topic", "VelocityScaler0.VelocityOut"}, {"messages", nlohmann::json::array()}};
  for (const auto& v : velocities)
    expected["messages"].push_back({{"stamp_ns", v.stampNs}, {"v", v.v}, {"w", v.w}});
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete at once.
  std::ofstream(dir + "/expectations.json") << expected.dump();

  // pub by member names, then the recording played into a velocity in-port: its tap sees both.
  const std::string replay = dir + "/velocity-in.mcap";
  // This recorder runs through both pub and play. As pub has ended before play starts, its five
  // samples come first in the file and the played ones follow from index 5.
  auto inRecorder = startRecording({sinkIn()}, replay);
  const Result pub = mwctl({"pub", sinkIn(), "v=0.5", "w=-0.25", "--count", "5", "--rate", "100"});
  EXPECT_EQ(pub.exitCode, 0) << pub.err;
  const Result play =
      mwctl({"play", file, "--map", "VelocityScaler0.VelocityOut=" + sinkIn(), "--rate", "10"});
  EXPECT_EQ(play.exitCode, 0) << play.err;
  stopRecording(*inRecorder);
  // The auto copies the vector out of the temporary Recording before that is destroyed. A topic
  // that is absent gives an empty vector, which the size check reports.
  const auto received = readRecording(replay).velocities["VelocitySink0.VelocityIn"];
  ASSERT_EQ(received.size(), 5 + velocities.size());
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(received[i].v, 0.5);
    EXPECT_EQ(received[i].w, -0.25);
    EXPECT_NE(received[i].stampNs, 0u) << "pub stamps what it sends";
  }
  for (std::size_t i = 0; i < velocities.size(); ++i) {
    const auto& got = received[5 + i];
    // Exact equality is meant: the doubles pass through recording and playback in binary form, so
    // not even the last bit may change.
    ASSERT_EQ(got.stampNs, velocities[i].stampNs) << i;
    ASSERT_EQ(got.v, velocities[i].v) << i;
    ASSERT_EQ(got.w, velocities[i].w) << i;
  }
}

TEST_F(VelocityPorts, RecordingEveryOutPortSplitsIntoWholeCompressedFiles) {
  const struct {
    const char* compression;
    std::vector<std::string> split;
    const char* name;
  } rows[] = {{"zstd", {"--split-duration", "0.4"}, "by-time"},
              {"lz4", {"--split-size", "16384"}, "by-size"}};
  const int sourcePort = freeLoopbackPort();
  Process source(ODOM_SOURCE_PATH, {"--port", std::to_string(sourcePort), "--rate", "200", "--count",
                                    std::to_string(kSamples)});
  RTC::RTObject_var src = waitForComponent(sourcePort, "OdomSource0", source);
  ASSERT_FALSE(CORBA::is_nil(src)) << source.err();
  ASSERT_EQ(mwctl({"connect", hostPort(sourcePort) + "/OdomSource0.OdometryOut", scaler("OdometryIn"),
                   "--subscription", "flush"})
                .exitCode,
            0);
  // Both recorders listen during the same run of the source, so the time split and the size split
  // are tested on one stream of samples.
  std::vector<std::unique_ptr<Process>> recorders;
  for (const auto& row : rows) {
    std::vector<std::string> args = {"--json",
                                     "record",
                                     "--all",
                                     hostPort(port) + "/VelocityScaler0",
                                     "-o",
                                     dir + "/" + row.name + ".mcap",
                                     "--compression",
                                     row.compression};
    args.insert(args.end(), row.split.begin(), row.split.end());
    recorders.push_back(std::make_unique<Process>(MWCTL_PATH, args));
    // A splitting recorder numbers its files, so the progress line names the _0 file and not the
    // path given with -o.
    ASSERT_TRUE(recorders.back()->waitForOutput("recording " + dir + "/" + row.name + "_0.mcap", 20s, true))
        << recorders.back()->err();
  }
  ASSERT_EQ(mwctl({"activate", hostPort(sourcePort) + "/OdomSource0"}).exitCode, 0);
  ASSERT_TRUE(source.wait(60s));
  ASSERT_TRUE(waitForScaler(kSamples));

  nlohmann::json expected = {{"recordings", nlohmann::json::array()}};
  for (std::size_t r = 0; r < recorders.size(); ++r) {
    const auto& row = rows[r];
    SCOPED_TRACE(row.name);
    const auto summary = stopRecording(*recorders[r]);
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["dropped"], 0) << summary;
    const auto files = summary["files"].get<std::vector<std::string>>();
    // Three files or more show that splitting really took place, and more than once.
    ASSERT_GE(files.size(), 3u) << summary;
    std::uint64_t total = 0;
    // Collects the velocities of all parts in file order, so that the checks after the inner loop
    // see the series as if it had never been split.
    std::vector<Velocity> velocities;
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i], dir + "/" + row.name + "_" + std::to_string(i) + ".mcap");
      const Recording part = readRecording(files[i]);
      ASSERT_TRUE(part.scan.complete) << files[i] << ": " << part.scan.cutReason;
      // Comparing whole sets also rejects a file that mixes the requested compression with another
      // one.
      EXPECT_EQ(part.scan.compressions, std::set<std::string>{row.compression}) << files[i];
      std::set<std::string> topics;
      for (const auto& [id, channel] : part.scan.channels) topics.insert(channel.topic);
      EXPECT_EQ(topics, (std::set<std::string>{"VelocityScaler0.OdometryOut", "VelocityScaler0.VelocityOut"}))
          << "--all: every out-port, in every file";
      // Each row is held to its own limit: the first and last log times lie less than 400000000 ns
      // (0.4 s) apart, or the finished file on disk takes at most 16384 bytes.
      if (row.split[0] == "--split-duration") {
        EXPECT_LT(part.scan.lastLogTime - part.scan.firstLogTime, 400000000u) << files[i];
      } else {
        EXPECT_LE(std::filesystem::file_size(files[i]), 16384u) << files[i];
      }
      total += part.scan.messages;
      const auto found = part.velocities.find("VelocityScaler0.VelocityOut");
      if (found != part.velocities.end())
        velocities.insert(velocities.end(), found->second.begin(), found->second.end());
      if (i == 0) {
        nlohmann::json one = {{"file", files[i]},
                              {"topic", "VelocityScaler0.VelocityOut"},
                              {"compression", row.compression},
                              {"messages", nlohmann::json::array()}};
        for (const auto& v : found->second)
          one["messages"].push_back({{"stamp_ns", v.stampNs}, {"v", v.v}, {"w", v.w}});
        expected["recordings"].push_back(one);
      }
    }
    EXPECT_EQ(total, summary["samples"].get<std::uint64_t>());
    // Split where it may, the series holds every sample once, in order.
    ASSERT_EQ(velocities.size(), total / 2);
    // The comparison is strict, so a sample written both at the end of one file and at the start
    // of the next would fail it.
    for (std::size_t i = 1; i < velocities.size(); ++i)
      ASSERT_GT(velocities[i].stampNs, velocities[i - 1].stampNs);
  }
  std::ofstream(dir + "/compressed-expectations.json") << expected.dump();
}

TEST_F(VelocityPorts, PlayCutsAWindowOutOfTheRecordingAndPausesUntilResumed) {
  // 100 messages 10 ms apart; 0.2 s in, 0.3 s long: exactly v = 20 ... 49.
  const std::string file = velocityFile("window.mcap", 100);
  const std::string replay = dir + "/window-in.mcap";
  auto inRecorder = startRecording({sinkIn()}, replay);
  // The window is measured in log time from the first message and leaves out its end. The message
  // at 0.2 s (index 20) is played and the one at 0.5 s (index 50) is not, which gives 50 - 20 = 30
  // messages.
  const Result play = mwctl(
      {"play", file, "--map", "velocity=" + sinkIn(), "--start", "0.2", "--duration", "0.3", "--rate", "10"});
  EXPECT_EQ(play.exitCode, 0) << play.err;
  stopRecording(*inRecorder);
  const auto received = readRecording(replay).velocities["VelocitySink0.VelocityIn"];
  ASSERT_EQ(received.size(), 30u);
  for (std::size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i].v, 20.0 + i);

  // Ctrl-Z pauses: nothing more arrives until SIGCONT; then the rest, every sample once.
  const std::uint64_t before = sinkReceived();
  Process player(MWCTL_PATH, {"play", velocityFile("pause.mcap", 100), "--map", "velocity=" + sinkIn()});
  // Waits until playback is clearly under way. `before` is needed because the sink has already
  // counted the 30 samples of the window.
  ASSERT_TRUE(waitFor([&] { return sinkReceived() >= before + 5; }, 20s, 5ms));
  // SIGTSTP can be caught, unlike SIGSTOP, so the player is able to report the pause itself.
  ASSERT_TRUE(player.signal(SIGTSTP));
  // The count is read only after the player has said that it paused; read right after the signal,
  // it could still grow.
  ASSERT_TRUE(player.waitForOutput("mwctl: paused at ", 20s, true)) << player.err();
  const std::uint64_t paused = sinkReceived();
  // Shows that the pause came before the end of the file. Otherwise the unchanged count below
  // would prove nothing.
  EXPECT_LT(paused, before + 100);
  std::this_thread::sleep_for(300ms);  // a paused player sends nothing, however long it is left
  EXPECT_EQ(sinkReceived(), paused);
  EXPECT_TRUE(player.running()) << "SIGTSTP pauses the player instead of stopping it";
  ASSERT_TRUE(player.signal(SIGCONT));
  ASSERT_TRUE(player.wait(30s));
  EXPECT_EQ(player.exitCode(), 0) << player.err();
  EXPECT_NE(player.err().find("mwctl: resumed"), std::string::npos) << player.err();
  // Exactly 100 more than at the start means that the pause neither lost a sample nor sent one
  // twice.
  EXPECT_EQ(sinkReceived(), before + 100);
}

TEST_F(VelocityPorts, AConfigurationDumpLoadsBackAndEachRefusalIsOneLine) {
  const std::string scaler0 = hostPort(port) + "/VelocityScaler0";
  // Sets a value other than the default of 1.0, so that the dump and the later loads can be told
  // from an untouched parameter.
  ASSERT_EQ(mwctl({"config", "set", scaler0, "Gain", "0.5"}).exitCode, 0);
  const Result dump = mwctl({"config", "dump", scaler0});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, "# mwctl config dump " + scaler0 +
                          "\nVelocityScaler0:\n  conf:\n    default:\n      Gain: \"0.5\"\n");
  const std::string file = dir + "/scaler.yaml";
  std::ofstream(file) << dump.out;
  // Moves Gain away from the dumped value; otherwise a load that did nothing would pass the check
  // for 0.5.
  ASSERT_EQ(mwctl({"config", "set", scaler0, "Gain", "2"}).exitCode, 0);
  const Result load = mwctl({"config", "load", scaler0, file});
  EXPECT_EQ(load.exitCode, 0) << load.err;
  EXPECT_EQ(mwctl({"config", "get", scaler0, "Gain"}).out, "0.5\n");
  {
    // The same file is a manager's configuration: the next start takes the dumped value.
    const int again = freeLoopbackPort();
    // The first host is still running, so the second one gets a port of its own. The block ends
    // its lifetime before the refusal checks begin.
    Process restarted(VELOCITY_PORTS_PATH,
                      {"--config", file, "--set", "orb.endpoint=giop:tcp:" + hostPort(again)});
    RTC::RTObject_var component = waitForComponent(again, "VelocityScaler0", restarted);
    ASSERT_FALSE(CORBA::is_nil(component)) << restarted.err();
    EXPECT_EQ(mwctl({"config", "get", hostPort(again) + "/VelocityScaler0", "Gain"}).out, "0.5\n");
  }

  // A text that does not convert puts the parameter back to its default; an unknown key changes
  // nothing; each is one line, and the rest of the file still applies.
  const std::string bad = dir + "/bad.yaml";
  std::ofstream(bad) << "VelocityScaler0:\n  conf:\n    default:\n      Nope: \"1\"\n      Gain: fast\n";
  const Result refused = mwctl({"config", "load", scaler0, bad});
  // One refused value is enough for exit code 1, even though the load goes through the whole file.
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 2) << refused.err;
  EXPECT_NE(refused.err.find("refused Nope=1: "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("refused Gain=fast: "), std::string::npos) << refused.err;
  EXPECT_NE(refused.out.find("loaded 0 of 2 values"), std::string::npos) << refused.out;
  // Gain was 0.5 before this load, so 1.0 shows a reset to the default and not a value left alone.
  // Only the first three characters are compared, which leaves open how many digits follow.
  EXPECT_EQ(mwctl({"config", "get", scaler0, "Gain"}).out.substr(0, 3), "1.0");

  const std::string other = dir + "/other.yaml";
  std::ofstream(other) << "VelocityScaler0:\n  conf:\n    fast:\n      Gain: \"3\"\n";
  // The file names the set `fast` while `default` is in force, so the load is turned down because
  // of the set, although Gain itself is known and 3 is a number.
  const Result wrongSet = mwctl({"config", "load", scaler0, other});
  EXPECT_EQ(wrongSet.exitCode, 1);
  EXPECT_NE(wrongSet.err.find("takes the set in force only (default)"), std::string::npos) << wrongSet.err;
}

TEST_F(VelocityPorts, WritingAVelocityPortRefusesWhatItsTypeDoesNotHave) {
  const std::string file = dir + "/mixed.mcap";
  auto recorder = startRecording({scaler("VelocityOut")}, file);
  // Odometry sent to the scaler makes it write velocities, which gives mixed.mcap the velocity
  // channel that the last row tries to play into an odometry port.
  ASSERT_EQ(mwctl({"pub", scaler("OdometryIn"), "1", "2", "3", "--count", "2", "--rate", "100"}).exitCode, 0);
  ASSERT_TRUE(waitForScaler(2));
  stopRecording(*recorder);

  const struct {
    std::vector<std::string> args;
    std::string says;
  } rows[] = {
      {{"pub", sinkIn(), "1", "2", "3", "--count", "1"},
       "carries RTC::TimedVelocity: give MEMBER=VALUE pairs (tm.sec=... tm.nsec=... v=... w=...)"},
      {{"pub", sinkIn(), "x=1", "--count", "1"},
       "RTC::TimedVelocity has no member x (its members: tm, v, w)"},
      {{"pub", sinkIn(), "v=fast", "--count", "1"}, "v=fast: not a number"},
      {{"play", file, "--map", "VelocityScaler0.VelocityOut=" + scaler("OdometryIn")},
       "holds RTC::TimedVelocity, but " + scaler("OdometryIn") + " carries RTC::TimedOdometry"},
  };
  // Each row breaks a different rule: values without names, an unknown member, a value that is not
  // a number, and a recording of another type. All of them must end with exit code 1 and a single
  // line of error output.
  for (const auto& row : rows) {
    const Result r = mwctl(row.args);
    EXPECT_EQ(r.exitCode, 1) << row.args[0] << " " << row.args[2];
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  }
}

}  // namespace
}  // namespace vantrel_test
