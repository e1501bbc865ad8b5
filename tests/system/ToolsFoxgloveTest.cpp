// mwctl foxglove in front of a source -> vantrel -> 4 sinks, driven by the Foxglove WebSocket
// protocol's official client and decoded by Foxglove's own OMG IDL decoder (tests/system/foxglove/
// live-client.cjs): every port advertised, subscriptions decode to the samples sent, parameters
// reach the hub or come back refused, the connection graph, a deactivation unadvertises and an
// activation advertises again, and a client that stops reading loses its messages and is dropped
// while the hub and its sinks lose nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Process.h"
#include "system/ToolRoad.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

constexpr int kSamples = 3000;  // at 500 Hz: six seconds of traffic

bool runsToZero(const std::vector<std::string>& args, std::string* out = nullptr) {
  Process p(MWCTL_PATH, args);
  if (!p.wait(60s)) return false;
  if (out != nullptr) *out = p.out() + p.err();
  return p.exitCode() == 0;
}

// The client script's verdict: 0 passed, 77 the libraries are missing; its lines otherwise.
int runClient(Process& client, std::string& report) {
  if (!client.wait(90s)) {
    report = "the client did not end: " + client.out();
    return -1;
  }
  report = client.out() + client.err();
  return client.exitCode();
}

// The hub's own counters: it received every sample, and no branch failed one or had one taken by
// another reader (a watcher). Returns what each branch's connector sent, by branch.
std::vector<std::uint64_t> hubSentPerBranch(RTC::RTObject_ptr hub, std::uint64_t received) {
  std::vector<std::uint64_t> sent(4, 0);
  RTC::ComponentStats_var stats = hub->get_statistics();
  for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
    const RTC::PortStats& port = stats->ports[i];
    const std::string name = port.name.in();
    if (name == "Vantrel0.OdometryIn") {
      EXPECT_EQ(port.received, received);
    }
    if (name.rfind("Vantrel0.OdometryOut", 0) != 0) continue;
    const auto branch = static_cast<std::size_t>(std::stoi(name.substr(20)));
    EXPECT_EQ(port.connectors.length(), 1U) << name;
    if (port.connectors.length() != 1 || branch >= sent.size()) continue;
    const RTC::ConnectorStats& c = port.connectors[0];
    EXPECT_EQ(c.failed.timeout + c.failed.transient + c.failed.comm_failure + c.failed.other, 0U) << name;
    EXPECT_EQ(c.taken_by_other, 0U) << name << ": a watcher took samples from the port";
    if (branch % 2 == 1) {
      EXPECT_EQ(c.sent, c.written) << name << ": a flush connector sends every write";
    }
    sent[branch] = c.sent;
  }
  return sent;
}

TEST(ToolsFoxglove, OfficialClientSeesEveryPortDecodesItsSamplesSetsParametersAndFollowsActivation) {
  if (std::string(NODE_PATH_PROGRAM).empty()) GTEST_SKIP() << "node is not installed (scripts/bootstrap)";
  {
    Process probe(NODE_PATH_PROGRAM, {CLIENT_SCRIPT, "probe"});
    ASSERT_TRUE(probe.wait(30s));
    if (probe.exitCode() == 77) GTEST_SKIP() << probe.out();
  }
  ToolRoad road({"--rate", "500", "--count", std::to_string(kSamples), "--clock", "realtime"}, 4,
                {"--json", "--clock", "realtime"});
  ASSERT_TRUE(road.comeUp());
  const std::string hub = road.hubAddress();
  ASSERT_TRUE(runsToZero({"activate", hub}));
  ASSERT_TRUE(runsToZero(
      {"connect", road.sourceAddress() + ".OdometryOut", hub + ".OdometryIn", "--subscription", "flush"}));
  std::vector<std::string> sinkLabels;
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> args = {"connect", hub + ".OdometryOut" + std::to_string(i),
                                     road.sinkAddress(i) + ".OdometryIn"};
    if (i % 2 == 1) args.insert(args.end(), {"--subscription", "flush"});
    ASSERT_TRUE(runsToZero(args)) << i;
    sinkLabels.push_back(road.sinkAddress(i));
  }

  const int wsPort = freeLoopbackPort();
  std::vector<std::string> args = {"--json",
                                   "foxglove",
                                   "--listen",
                                   hostPort(wsPort),
                                   "--max-clients",
                                   "3",
                                   "--client-queue-kb",
                                   "64",
                                   "--stall-s",
                                   "2",
                                   hostPort(road.hubPort),
                                   hostPort(road.sourcePort)};
  for (int port : road.sinkPorts) args.push_back(hostPort(port));
  Process server(MWCTL_PATH, args);
  ASSERT_TRUE(server.waitForOutput("foxglove at ws://" + hostPort(wsPort), 30s)) << server.err();
  EXPECT_NE(server.out().find("10 channels"), std::string::npos) << server.out();

  const std::string dir = ::testing::TempDir() + "foxglove-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::vector<std::string> topics = {"Vantrel0.OdometryIn", "OdomSource0.OdometryOut"};
  for (int i = 0; i < 4; ++i) topics.push_back("Vantrel0.OdometryOut" + std::to_string(i));
  std::vector<std::string> lifecycleTopics = topics;
  lifecycleTopics.erase(lifecycleTopics.begin() + 1);  // the source has sent its count and gone
  for (const auto& label : sinkLabels) {
    topics.push_back(label + ".OdometryIn");
    lifecycleTopics.push_back(label + ".OdometryIn");
  }
  const std::string sourceDone = dir + "/source-done";
  std::filesystem::remove(sourceDone);
  auto writeSetup = [&](const std::vector<std::string>& expected) {
    const std::string path = dir + "/setup.json";
    std::ofstream(path) << nlohmann::json{
        {"url", "ws://" + hostPort(wsPort)},
        {"mwctl", MWCTL_PATH},
        {"hub", hub},
        {"topics", expected},
        {"sinks", sinkLabels},
        {"sent", kSamples},
        {"sourceDone",
         sourceDone}}.dump();
    return path;
  };

  // Live: while the source sends, then until it has sent everything.
  Process live(NODE_PATH_PROGRAM, {CLIENT_SCRIPT, "live", writeSetup(topics)});
  ASSERT_TRUE(runsToZero({"activate", road.sourceAddress()}));
  ASSERT_TRUE(road.sourceProcess->wait(60s)) << "the source did not send its count";
  std::ofstream(sourceDone) << "done";
  std::string report;
  const int verdict = runClient(live, report);
  if (verdict == 77) GTEST_SKIP() << report;
  ASSERT_EQ(verdict, 0) << report << "\nmwctl foxglove: " << server.err();

  // The slow client was told apart and dropped; the hub and the sinks lost nothing meanwhile.
  EXPECT_NE(server.err().find("does not read fast enough"), std::string::npos) << server.err();
  EXPECT_NE(server.err().find("dropped client"), std::string::npos) << server.err();
  const auto sentPerBranch = hubSentPerBranch(road.hub.in(), kSamples);

  // Lifecycle: a deactivation withdraws the out-ports, the activation brings back BranchNum (2).
  Process lifecycle(NODE_PATH_PROGRAM, {CLIENT_SCRIPT, "lifecycle", writeSetup(lifecycleTopics)});
  ASSERT_EQ(runClient(lifecycle, report), 0) << report << "\nmwctl foxglove: " << server.err();

  ASSERT_TRUE(server.signal(SIGINT));
  ASSERT_TRUE(server.wait(15s)) << "mwctl foxglove did not stop at SIGINT";
  EXPECT_EQ(server.exitCode(), 0) << server.err();
  const auto summary = nlohmann::json::parse(server.out().substr(server.out().find('{')), nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << server.out();
  EXPECT_GT(summary["messages_lost"].get<std::uint64_t>(), 0U) << summary;
  EXPECT_EQ(summary["clients_dropped"].get<std::uint64_t>(), 1U) << summary;
  EXPECT_EQ(summary["tap_dropped"].get<std::uint64_t>(), 0U) << summary;

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("sink " + std::to_string(i));
    ASSERT_TRUE(runsToZero({"exit", road.sinkAddress(i)}));
    ASSERT_TRUE(road.sinks[i]->wait(10s));
    const auto sink = nlohmann::json::parse(road.sinks[i]->out(), nullptr, false);
    ASSERT_FALSE(sink.is_discarded()) << road.sinks[i]->out();
    EXPECT_EQ(sink["received"].get<std::uint64_t>(), sentPerBranch[static_cast<std::size_t>(i)]) << sink;
    EXPECT_EQ(sink.value("duplicates", -1), 0) << sink;
    EXPECT_EQ(sink.value("reordered", -1), 0) << sink;
  }
  EXPECT_TRUE(runsToZero({"exit", hub}));
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;
  const char* line;
};

TEST(ToolsFoxglove, RefusesWhatItShouldNotServeWithOneLine) {
  const std::vector<Refusal> cases = {
      {"another machine's reach without the opt-in",
       {"--listen", "0.0.0.0:0"},
       "reachable from other machines without TLS"},
      {"a profile it does not know", {"--profile", "ros3"}, "--profile ros3: choose vantrel or ros2"},
      {"a listen address without a port", {"--listen", "127.0.0.1"}, "is not HOST:PORT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"foxglove"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("127.0.0.1:1/Nobody0");
    Process p(MWCTL_PATH, args);
    ASSERT_TRUE(p.wait(30s));
    const std::string err = p.err();
    EXPECT_EQ(p.exitCode(), 1) << err;
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
}  // namespace vantrel_test
