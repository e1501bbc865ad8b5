// Taps on a running hub: watching (echo, hz, record) takes no sample from any sink, what is recorded
// is what the hub wrote, and playing the recording back through the hub gives its sinks the same
// samples. Leaves its recordings for the independent reader (mcap_reference_reader).
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/OrbEnvironment.h"
#include "support/Process.h"
#include "support/RemoteComponent.h"
#include "support/WaitFor.h"
#include "tools/recording/McapReader.h"
#include "tools/recording/McapWriter.h"
#include "tools/recording/OdometryCdr.h"
#include "tools/recording/Ros2Odometry.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

constexpr int kSamples = 1500;  // at 1 kHz
constexpr int kSinks = 4;

std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

struct Result {
  int exitCode;
  std::string out, err;
};

Result finish(Process& p, std::chrono::milliseconds timeout = 60s) {
  if (!p.wait(timeout)) {
    ADD_FAILURE() << "did not end in time";
    return {-1, p.out(), p.err()};
  }
  return {p.exitCode(), p.out(), p.err()};
}

Result mwctl(const std::vector<std::string>& args) {
  Process p(MWCTL_PATH, args);
  return finish(p);
}

// x of every message per topic, in file order, read with our own reader.
std::map<std::string, std::vector<double>> xByTopic(const std::string& path) {
  std::map<std::string, std::vector<double>> out;
  std::map<std::uint16_t, std::string> topics;
  const auto scan = vantrel::tools::scanMcap(path, [&](const vantrel::tools::McapMessage& m) {
    RTC::TimedOdometry s{};
    std::string reason;
    EXPECT_TRUE(vantrel::tools::decodePayload(m.data.data(), m.data.size(), s, reason)) << reason;
    out[std::to_string(m.channelId)].push_back(s.x);
    return true;
  });
  std::map<std::string, std::vector<double>> named;
  for (const auto& [id, channel] : scan.channels) named[channel.topic] = out[std::to_string(id)];
  return named;
}

// Every sample per topic, in file order, with the decoder of the file's profile.
std::map<std::string, std::vector<RTC::TimedOdometry>> samplesByTopic(const std::string& path, bool ros2) {
  std::map<std::uint16_t, std::vector<RTC::TimedOdometry>> byId;
  const auto scan = vantrel::tools::scanMcap(path, [&](const vantrel::tools::McapMessage& m) {
    RTC::TimedOdometry s{};
    std::string reason;
    const bool decoded = ros2 ? vantrel::tools::decodeRos2Odometry(m.data.data(), m.data.size(), s, reason)
                              : vantrel::tools::decodePayload(m.data.data(), m.data.size(), s, reason);
    EXPECT_TRUE(decoded) << reason;
    byId[m.channelId].push_back(s);
    return true;
  });
  std::map<std::string, std::vector<RTC::TimedOdometry>> named;
  for (const auto& [id, channel] : scan.channels) named[channel.topic] = byId[id];
  return named;
}

void expectSameSamples(const std::vector<RTC::TimedOdometry>& got,
                       const std::vector<RTC::TimedOdometry>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    ASSERT_EQ(got[i].tm.sec, want[i].tm.sec);
    ASSERT_EQ(got[i].tm.nsec, want[i].tm.nsec);
    ASSERT_EQ(got[i].x, want[i].x);
    ASSERT_EQ(got[i].y, want[i].y);
    ASSERT_NEAR(got[i].theta, want[i].theta, 1e-12);
  }
}

RTC::PortStats portStats(RTC::RTObject_ptr component, const std::string& name) {
  RTC::ComponentStats_var stats = component->get_statistics();
  for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
    if (std::string(stats->ports[i].name.in()) == name) return stats->ports[i];
  }
  ADD_FAILURE() << "no port " << name;
  return RTC::PortStats{};
}

std::uint64_t failures(const RTC::ConnectorStats& c) {
  return c.failed.timeout + c.failed.transient + c.failed.comm_failure + c.failed.other;
}

// The hub has taken in `received` samples and run enough cycles since to forward the last one.
bool waitForHubToForward(RTC::RTObject_ptr hub, std::uint64_t received) {
  std::uint64_t cyclesThen = 0;
  return waitFor(
      [&] {
        RTC::ComponentStats_var stats = hub->get_statistics();
        std::uint64_t in = 0;
        for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
          if (std::string(stats->ports[i].name.in()) == "Vantrel0.OdometryIn") in = stats->ports[i].received;
        }
        if (in < received) return false;
        if (cyclesThen == 0) cyclesThen = stats->execution_context.cycles;
        return stats->execution_context.cycles >= cyclesThen + 5;
      },
      30s, 10ms);
}

class HubTaps : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = std::make_unique<Process>(
        VANTREL_PATH, std::vector<std::string>{"--set", "orb.endpoint=giop:tcp:" + hostPort(hubPort)});
    source = std::make_unique<Process>(
        ODOM_SOURCE_PATH, std::vector<std::string>{"--port", std::to_string(sourcePort), "--rate", "1000",
                                                   "--count", std::to_string(kSamples)});
    for (int i = 0; i < kSinks; ++i) {
      sinkPorts.push_back(freeLoopbackPort());
      sinks.push_back(std::make_unique<Process>(
          ODOM_SINK_PATH, std::vector<std::string>{"--port", std::to_string(sinkPorts.back()), "--json"}));
    }
    hubRef = waitForComponent(hubPort, "Vantrel0", *hub);
    ASSERT_FALSE(CORBA::is_nil(hubRef)) << hub->err();
    RTC::RTObject_var src = waitForComponent(sourcePort, "OdomSource0", *source);
    ASSERT_FALSE(CORBA::is_nil(src)) << source->err();
    for (int i = 0; i < kSinks; ++i) {
      RTC::RTObject_var sink = waitForComponent(sinkPorts[i], "OdomSink0", *sinks[i]);
      ASSERT_FALSE(CORBA::is_nil(sink)) << sinks[i]->err();
    }
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { hubRef = RTC::RTObject::_nil(); }

  std::string hubPortName(const std::string& port) const { return hubAddress + "." + port; }
  std::string out(int i) const { return "OdometryOut" + std::to_string(i); }

  // Starts `mwctl record` and waits for its first progress line, so its taps are attached.
  std::unique_ptr<Process> startRecording(const std::vector<std::string>& ports, const std::string& file,
                                          const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"--json", "record"};
    for (const auto& p : ports) args.push_back(hubPortName(p));
    args.insert(args.end(), {"-o", file});
    args.insert(args.end(), options.begin(), options.end());
    auto p = std::make_unique<Process>(MWCTL_PATH, args);
    EXPECT_TRUE(p->waitForOutput("recording " + file, 20s, true)) << p->err();
    return p;
  }

  nlohmann::json stopRecording(Process& p) {
    EXPECT_TRUE(p.signal(SIGINT));
    const Result r = finish(p);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }

  const int hubPort = freeLoopbackPort();
  const int sourcePort = freeLoopbackPort();
  const std::string hubAddress = hostPort(hubPort) + "/Vantrel0";
  const std::string dir = buildDir() + "/tap-recordings";
  std::vector<int> sinkPorts;
  std::unique_ptr<Process> hub, source;
  std::vector<std::unique_ptr<Process>> sinks;
  RTC::RTObject_var hubRef;
};

TEST_F(HubTaps, WatchingAndRecordingTakeNoSampleAndPlayingBackGivesTheSinksTheSameSequence) {
  auto ok = [](const Result& r) { return r.exitCode == 0 ? std::string() : r.err; };
  const std::vector<std::vector<std::string>> kinds = {
      {}, {"--subscription", "flush"}, {}, {"--subscription", "flush"}};
  ASSERT_EQ(ok(mwctl({"activate", hubAddress})), "");
  ASSERT_EQ(ok(mwctl({"connect", hostPort(sourcePort) + "/OdomSource0.OdometryOut", hubPortName("OdometryIn"),
                      "--subscription", "flush"})),
            "");
  for (int i = 0; i < kSinks; ++i) {
    std::vector<std::string> args = {"connect", hubPortName(out(i)),
                                     hostPort(sinkPorts[i]) + "/OdomSink0.OdometryIn"};
    args.insert(args.end(), kinds[i].begin(), kinds[i].end());
    ASSERT_EQ(ok(mwctl(args)), "") << i;
  }

  // Everything the hub takes in and writes, from before the first sample on.
  const std::string recording = dir + "/hub.mcap";
  auto recorder = startRecording({"OdometryIn", out(0), out(1), out(2), out(3)}, recording);
  ASSERT_EQ(ok(mwctl({"activate", hostPort(sourcePort) + "/OdomSource0"})), "");

  // Taps attached to the running hub, on both kinds of port, while it forwards.
  Process echoOut(MWCTL_PATH, {"echo", hubPortName(out(0)), "--duration", "1"});
  Process echoIn(MWCTL_PATH, {"--json", "echo", hubPortName("OdometryIn"), "--count", "200"});
  Process hz(MWCTL_PATH, {"hz", hubPortName(out(3)), "--count", "1"});
  for (Process* p : {&echoOut, &echoIn, &hz}) {
    const Result r = finish(*p);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
  }

  ASSERT_TRUE(source->wait(60s));
  ASSERT_TRUE(waitForHubToForward(hubRef.in(), kSamples));
  const auto summary = stopRecording(*recorder);
  EXPECT_EQ(summary["dropped"], 0) << summary;

  // What the hub counted for its own connectors, and what the recording holds of each port.
  const auto recorded = xByTopic(recording);
  const auto& in = recorded.at("Vantrel0.OdometryIn");
  ASSERT_EQ(in.size(), static_cast<std::size_t>(kSamples))
      << "the in-port tap sees every sample that arrives";
  for (int x = 0; x < kSamples; ++x) ASSERT_EQ(in[x], x);
  nlohmann::json outCounts;
  std::vector<std::uint64_t> sentFirst(kSinks);
  for (int i = 0; i < kSinks; ++i) {
    SCOPED_TRACE(out(i));
    const RTC::PortStats stats = portStats(hubRef.in(), "Vantrel0." + out(i));
    ASSERT_EQ(stats.connectors.length(), 1U);
    const RTC::ConnectorStats& c = stats.connectors[0];
    EXPECT_EQ(failures(c), 0U);
    EXPECT_EQ(recorded.at("Vantrel0." + out(i)).size(), c.written) << "the out-port tap sees every write";
    if (i % 2 == 1) {
      // A flush connector sends each write in the writer's thread: any sample a watcher took from
      // the port's buffer would be missing here.
      EXPECT_EQ(c.sent, c.written);
      EXPECT_EQ(c.skipped, 0U);
    }
    EXPECT_EQ(recorded.at("Vantrel0." + out(i)), recorded.at("Vantrel0." + out(0)))
        << "every branch got the same";
    sentFirst[i] = c.sent;
    outCounts["Vantrel0." + out(i)] = c.written;
  }

  // A copy cut by a "crash" in its last data, for the independent reader.
  const std::string cut = dir + "/hub-cut.mcap";
  {
    std::ifstream inFile(recording, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(inFile)), {});
    std::ofstream outFile(cut, std::ios::binary | std::ios::trunc);
    outFile.write(bytes.data(), static_cast<std::streamsize>(bytes.size() * 3 / 5));
  }
  std::size_t cutMessages = 0;
  const auto cutScan =
      vantrel::tools::scanMcap(cut, [&](const vantrel::tools::McapMessage&) { return ++cutMessages; });
  EXPECT_FALSE(cutScan.complete);
  EXPECT_GT(cutMessages, 0U);
  nlohmann::json expectations = {{"file", recording},
                                 {"cut_file", cut},
                                 {"cut_messages", cutMessages},
                                 {"source_sent", kSamples},
                                 {"in_topic", "Vantrel0.OdometryIn"},
                                 {"out_counts", outCounts}};
  std::ofstream(dir + "/expectations.json") << expectations.dump(2);

  // Round trip: what the hub wrote to one branch, played back into its in-port and recorded again
  // on the way in and out. The in-port's tap sees every sample played; the hub forwards the newest
  // one per cycle, so they go in at a quarter of the recorded speed, which keeps nearly all.
  const auto& played = recorded.at("Vantrel0." + out(1));
  const std::string replayed = dir + "/replayed.mcap";
  auto recorder2 = startRecording({"OdometryIn", out(0), out(1), out(2), out(3)}, replayed);
  const Result play = mwctl(
      {"play", recording, "--map", "Vantrel0." + out(1) + "=" + hubPortName("OdometryIn"), "--rate", "0.25"});
  ASSERT_EQ(play.exitCode, 0) << play.err;
  EXPECT_NE(play.out.find("played " + std::to_string(played.size()) + " samples from " + recording),
            std::string::npos)
      << play.out;
  ASSERT_TRUE(waitForHubToForward(hubRef.in(), kSamples + played.size()));
  stopRecording(*recorder2);
  const auto again = xByTopic(replayed);
  EXPECT_EQ(again.at("Vantrel0.OdometryIn"), played) << "the hub received exactly what was played, in order";
  for (int i = 0; i < kSinks; ++i) {
    SCOPED_TRACE(out(i));
    const auto& got = again.at("Vantrel0." + out(i));
    // In order, nothing invented, repeated or altered; a sample may only be lost where two went in
    // within one hub cycle (the newest-only forwarding drops the older).
    std::size_t at = 0;
    for (const double x : got) {
      while (at < played.size() && played[at] != x) ++at;
      ASSERT_LT(at, played.size()) << "x " << x << " is not in the played sequence, or out of order";
      ++at;
    }
    // How many survive depends on how evenly the samples went in (a burst in the recording stays a
    // burst when played); most do even on a loaded machine.
    EXPECT_GE(got.size() * 2, played.size()) << got.size() << " of " << played.size() << " came through";
    EXPECT_EQ(got, again.at("Vantrel0." + out(0))) << "every branch got the same";
  }

  // The sinks counted exactly what the hub's connectors sent them, watched or not.
  EXPECT_EQ(ok(mwctl({"exit", hubAddress})), "");
  for (int i = 0; i < kSinks; ++i) {
    SCOPED_TRACE(out(i));
    ASSERT_EQ(ok(mwctl({"exit", hostPort(sinkPorts[i]) + "/OdomSink0"})), "");
    ASSERT_TRUE(sinks[i]->wait(10s));
    EXPECT_EQ(sinks[i]->exitCode(), 0) << sinks[i]->err();
    const auto sinkSummary = nlohmann::json::parse(sinks[i]->out());
    if (i % 2 == 1) {
      EXPECT_EQ(sinkSummary["received"].get<std::uint64_t>(),
                recorded.at("Vantrel0." + out(i)).size() + again.at("Vantrel0." + out(i)).size())
          << sinkSummary;
    }
    EXPECT_GE(sinkSummary["received"].get<std::uint64_t>(), sentFirst[i]) << sinkSummary;
  }
  ASSERT_TRUE(hub->wait(10s));
  EXPECT_EQ(hub->exitCode(), 0) << hub->err();
  ASSERT_TRUE(source->wait(10s));
  EXPECT_EQ(source->exitCode(), 0) << source->err();
}

// The same ports recorded in both profiles at once: the ros2 file holds what the hub carried, as
// ROS 2 types it, and playing it back puts the very samples into the hub. Leaves both files for the
// independent ROS 2 decoder (ros2_reference_decoder).
TEST_F(HubTaps, ARos2RecordingHoldsWhatTheHubCarriedAndPlaysBackUnchanged) {
  auto ok = [](const Result& r) { return r.exitCode == 0 ? std::string() : r.err; };
  ASSERT_EQ(ok(mwctl({"activate", hubAddress})), "");
  ASSERT_EQ(ok(mwctl({"connect", hostPort(sourcePort) + "/OdomSource0.OdometryOut", hubPortName("OdometryIn"),
                      "--subscription", "flush"})),
            "");
  ASSERT_EQ(ok(mwctl({"connect", hubPortName(out(0)), hostPort(sinkPorts[0]) + "/OdomSink0.OdometryIn",
                      "--subscription", "flush"})),
            "");
  const std::string reference = dir + "/ros2-reference.mcap";
  const std::string ros2 = dir + "/ros2.mcap";
  auto plain = startRecording({"OdometryIn", out(0)}, reference);
  auto typed =
      startRecording({"OdometryIn", out(0)}, ros2,
                     {"--profile", "ros2", "--frame-id", "map", "--child-frame-id", "base_footprint"});
  ASSERT_EQ(ok(mwctl({"activate", hostPort(sourcePort) + "/OdomSource0"})), "");
  ASSERT_TRUE(source->wait(60s));
  ASSERT_TRUE(waitForHubToForward(hubRef.in(), kSamples));
  EXPECT_EQ(stopRecording(*plain)["dropped"], 0);
  const auto summary = stopRecording(*typed);
  EXPECT_EQ(summary["dropped"], 0) << summary;
  EXPECT_EQ(summary["channels"][0]["topic"], "/Vantrel0/OdometryIn") << summary;

  const auto want = samplesByTopic(reference, false);
  const auto got = samplesByTopic(ros2, true);
  ASSERT_EQ(want.at("Vantrel0.OdometryIn").size(), static_cast<std::size_t>(kSamples));
  expectSameSamples(got.at("/Vantrel0/OdometryIn"), want.at("Vantrel0.OdometryIn"));
  expectSameSamples(got.at("/Vantrel0/" + out(0)), want.at("Vantrel0." + out(0)));
  nlohmann::json expectations = {{"file", ros2},
                                 {"reference", reference},
                                 {"frame_id", "map"},
                                 {"child_frame_id", "base_footprint"},
                                 {"source_sent", kSamples},
                                 {"in_topic", "/Vantrel0/OdometryIn"}};
  std::ofstream(dir + "/ros2-expectations.json") << expectations.dump(2);

  // The in-port's tap sees every sample that arrives, whatever the hub forwards of them.
  const std::string replayed = dir + "/ros2-replayed.mcap";
  auto again = startRecording({"OdometryIn"}, replayed);
  const Result play = mwctl({"play", ros2, "--map", "/Vantrel0/" + out(0) + "=" + hubPortName("OdometryIn")});
  ASSERT_EQ(play.exitCode, 0) << play.err;
  const auto& played = got.at("/Vantrel0/" + out(0));
  EXPECT_NE(play.out.find("played " + std::to_string(played.size()) + " samples"), std::string::npos)
      << play.out;
  ASSERT_TRUE(waitForHubToForward(hubRef.in(), kSamples + played.size()));
  stopRecording(*again);
  expectSameSamples(samplesByTopic(replayed, false).at("Vantrel0.OdometryIn"), played);
}

struct FileRefusal {
  const char* name;
  std::vector<std::string> args;  // {file} stands for the file
  std::string content;            // raw bytes; "@schema" writes a recording of another type
  std::string error;
};

TEST(RecordingFiles, BadFilesAreRefusedWithOneLine) {
  const std::string dir = buildDir() + "/tap-recordings";
  std::filesystem::create_directories(dir);
  const std::string wrongSchema = dir + "/wrong-schema.mcap";
  {
    vantrel::tools::McapWriter writer(wrongSchema);
    const auto schema = writer.addSchema("std_msgs/msg/String", "ros2msg", "string data");
    const auto channel = writer.addChannel(schema, "chatter", "cdr", {{"address", "127.0.0.1:1/X0.In"}});
    writer.write(channel, 1, 1, {0, 1, 0, 0, 1, 0, 0, 0, 0});
  }
  const std::vector<FileRefusal> rows = {
      {"not MCAP",
       {"info", "{file}"},
       "hello, world\n",
       "not an MCAP file (it does not start with the MCAP magic)"},
      {"truncated header",
       {"info", "{file}"},
       std::string("\x89MCAP0\r\n\x01\x10", 10),
       "cut short inside its header"},
      {"empty", {"play", "{file}"}, "", "the file is empty, not an MCAP recording"},
      {"missing", {"info", dir + "/nowhere.mcap"}, "-", "cannot open " + dir + "/nowhere.mcap"},
      {"wrong schema",
       {"play", wrongSchema},
       "-",
       "channel chatter holds std_msgs/msg/String (ros2msg) in cdr; play puts RTC::TimedOdometry (omgidl, "
       "cdr) or nav_msgs/msg/Odometry (ros2msg, cdr) only"},
      {"bad map", {"play", wrongSchema, "--map", "chatter"}, "-", "--map chatter: expected CHANNEL=PORT"},
      {"unknown channel",
       {"play", wrongSchema, "--map", "nope=127.0.0.1:1/X0.In"},
       "-",
       "has no channel nope"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = dir + "/bad-" + std::to_string(&row - rows.data()) + ".mcap";
    if (row.content != "-") std::ofstream(file, std::ios::binary | std::ios::trunc) << row.content;
    std::vector<std::string> args;
    for (const auto& a : row.args) args.push_back(a == "{file}" ? file : a);
    const Result r = mwctl(args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(row.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("mwctl: ", 0), 0U) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // info describes a file of another type instead of refusing it.
  const Result info = mwctl({"info", wrongSchema});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("chatter  1 messages  std_msgs/msg/String (ros2msg)  cdr"), std::string::npos)
      << info.out;

  // Names in a file are bytes: those that are not UTF-8 show as U+FFFD in JSON, the file is still described.
  const std::string oddBytes = dir + "/odd-bytes.mcap";
  {
    vantrel::tools::McapWriter writer(oddBytes);
    const auto schema = writer.addSchema("T\xc3", "omgidl", "struct T {};");
    writer.addChannel(schema, "chat\xffter", "cdr", {{"address", "\xfe"}});
  }
  const Result json = mwctl({"--json", "info", oddBytes});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  for (const char* text :
       {"\"topic\":\"chat\xEF\xBF\xBDter\"", "\"address\":\"\xEF\xBF\xBD\"", "\"name\":\"T\xEF\xBF\xBD\""}) {
    EXPECT_NE(json.out.find(text), std::string::npos) << json.out;
  }

  // In text, a name's control characters are escaped: a topic cannot clear the terminal or forge a
  // line of its own.
  const std::string controlBytes = dir + "/control-bytes.mcap";
  {
    vantrel::tools::McapWriter writer(controlBytes);
    const auto schema = writer.addSchema("T\x1b[2J", "omgidl", "struct T {};");
    writer.addChannel(schema, "chat\nmwctl: forged", "cdr", {});
  }
  const Result text = mwctl({"info", controlBytes});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("chat\\x0amwctl: forged"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("T\\x1b[2J"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
}

}  // namespace
}  // namespace vantrel_test
