// Components loaded from modules named in the manager's configuration, next to the hub in the
// vantrel process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/RemoteComponent.h"
#include "system/LocalComponent.h"
#include "system/SdkSupport.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// Runs one vantrel process per test with extra modules in its configuration, then checks it from
// outside: over CORBA through the components it answers for, and through the text it wrote to
// stderr. A test calls start() first, since component() and the checks use the process that
// start() creates. TearDown() then ends that process through its hub and expects status 0, so a
// module that spoils the shutdown fails the test too.
const std::string kModule = TEST_MODULE_PATH;

// Plain, case-sensitive substring match; a line that holds the needle twice still counts once.
std::vector<std::string> linesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

class ModuleHost : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args) {
    const std::vector<std::string> base = {"--set", "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(port),
                                           "--set", "ec.kind=event",
                                           "--set", "manager.activate_on_start=true"};
    // The common settings go in front, so the test's own arguments keep their order behind them.
    args.insert(args.begin(), base.begin(), base.end());
    host = std::make_unique<Process>(VANTREL_PATH, args);
  }
  // The caller owns the returned reference and keeps it in a _var; it can be nil, so check before
  // use.
  RTC::RTObject_ptr component(const std::string& name) { return waitForComponent(port, name, *host); }

  // Also runs after a failed ASSERT in the test, so the hub is looked up afresh instead of relying
  // on a reference the test may never have got. Without a host, start() was never reached and
  // there is nothing to end.
  void TearDown() override {
    if (!host) return;
    RTC::RTObject_var hub = waitForComponent(port, "Vantrel0", *host, 5s);
    if (!CORBA::is_nil(hub)) hub->exit();
    EXPECT_TRUE(host->wait(10s));
    EXPECT_EQ(host->exitCode(), 0) << host->err();
  }

  int port = freeLoopbackPort();
  std::unique_ptr<Process> host;
};

TEST_F(ModuleHost, ModuleComponentsShareTheHubsProcessAndItsOrb) {
  // Blanks around entries are allowed; the same module twice makes two components.
  start({"--set",
         "manager.modules= " + kModule + ":vantrelTestRelayInit , " + kModule + ":vantrelTestRelayInit"});
  RTC::RTObject_var hub = component("Vantrel0");
  RTC::RTObject_var relay0 = component("Relay0");
  RTC::RTObject_var relay1 = component("Relay1");
  ASSERT_FALSE(CORBA::is_nil(hub) || CORBA::is_nil(relay0) || CORBA::is_nil(relay1)) << host->err();
  // The sample below is written just once, so every component on its way must already be active.
  for (RTC::RTObject_ptr c : {hub.in(), relay0.in(), relay1.in()})
    ASSERT_TRUE(waitForState(c, RTC::ACTIVE_STATE, 5s));

  for (RTC::RTObject_ptr c : {hub.in(), relay0.in(), relay1.in()}) {
    EXPECT_EQ(profileProperty(c, "manager.process"), processName(host->pid()));
    EXPECT_EQ(profileProperty(c, "manager.endpoint"), "127.0.0.1:" + std::to_string(port));
  }

  // source -> Relay0 -> hub -> Relay1 -> sink: the sample crosses both module components and the
  // hub in the host, so their ports, type codes and ORB are the host's.
  LocalComponent source("Source", 0, 1);
  LocalComponent sink("Sink", 1, 0);
  RTC::Port_var relay0In = findPort(relay0.in(), "In");
  RTC::Port_var relay0Out = findPort(relay0.in(), "Out");
  RTC::Port_var hubIn = findPort(hub.in(), "OdometryIn");
  RTC::Port_var hubOut = findPort(hub.in(), "OdometryOut0");
  RTC::Port_var relay1In = findPort(relay1.in(), "In");
  RTC::Port_var relay1Out = findPort(relay1.in(), "Out");
  RTC::Port_var sourceOut = source.port("Out0");
  RTC::Port_var sinkIn = sink.port("In0");
  std::string reason;
  // All four connections have to stand before the write, because nothing resends the sample.
  ASSERT_TRUE(connectPush(sourceOut.in(), relay0In.in(), "Flush", reason)) << reason;
  ASSERT_TRUE(connectPush(relay0Out.in(), hubIn.in(), "Flush", reason)) << reason;
  ASSERT_TRUE(connectPush(hubOut.in(), relay1In.in(), "New", reason)) << reason;
  ASSERT_TRUE(connectPush(relay1Out.in(), sinkIn.in(), "Flush", reason)) << reason;

  RTC::TimedOdometry sent{};
  sent.tm.sec = 12;
  sent.tm.nsec = 34;
  // These values are exact in binary floating point, so the checks below can compare with == after
  // the trip.
  sent.x = 1.5;
  sent.y = -2.25;
  sent.theta = 0.75;
  source.outPorts[0]->write(sent);
  RTC::TimedOdometry got{};
  ASSERT_TRUE(sink.receive(0, got, 5s));
  EXPECT_EQ(got.tm.sec, 12u);
  EXPECT_EQ(got.tm.nsec, 34u);
  EXPECT_EQ(got.x, 1.5);
  EXPECT_EQ(got.y, -2.25);
  EXPECT_EQ(got.theta, 0.75);
  EXPECT_TRUE(linesWith(host->err(), "skipped").empty()) << host->err();
}

// `entry` is written to the config as it stands and looked for again in the host's message;
// `reason` need only be part of that line.
struct BadEntry {
  std::string entry;
  const char* reason;
};

TEST_F(ModuleHost, EachBadEntryCostsOneLineAndTheOthersStillLoad) {
  // The list comes as a YAML sequence; the config file doubles as a file that is no library.
  const std::string config = ::testing::TempDir() + "sdk-modules-" + std::to_string(::getpid()) + ".yaml";
  const std::vector<BadEntry> bad = {
      {"/nonexistent/libnothing.so:init", "cannot open shared object file"},
      {config + ":init", "invalid ELF header"},
      {kModule + ":noSuchInit", "has no function noSuchInit"},
      {kModule, "an entry is PATH:INIT_FUNCTION"},
      {kModule + ":vantrelTestThrowingInit", "vantrelTestThrowingInit threw: out of relays"},
  };
  {
    // The block closes the stream, so the whole file is on disk before the host starts and reads
    // it.
    std::ofstream file(config);
    file << "# modules for the module loading test: every entry but the last is bad on purpose\n"
         << "manager:\n  modules:\n";
    for (const auto& row : bad) file << "    - \"" << row.entry << "\"\n";
    file << "    - \"" << kModule << ":vantrelTestRelayInit\"\n";
  }
  start({"--config", config});
  // Entries load in order, so once the last one's component answers every line has been written.
  RTC::RTObject_var relay = component("Relay0");
  // Removed ahead of the assertion, so a failure leaves no file behind; by now the host has read
  // it both as configuration and as the would-be library.
  std::remove(config.c_str());
  ASSERT_FALSE(CORBA::is_nil(relay)) << host->err();

  const std::string err = host->err();
  // Together with the one line per row below, this total rules out a skipped line for the good
  // last entry.
  EXPECT_EQ(linesWith(err, "skipped").size(), bad.size()) << err;
  for (const auto& row : bad) {
    // " skipped: " directly after the entry keeps rows apart that begin alike: the bare module
    // path does not match the line for the same path followed by ":noSuchInit".
    const auto lines = linesWith(err, "module " + row.entry + " skipped: ");
    ASSERT_EQ(lines.size(), 1u) << row.entry << "\n" << err;
    EXPECT_NE(lines[0].find(row.reason), std::string::npos) << lines[0];
  }
  EXPECT_TRUE(waitForState(relay.in(), RTC::ACTIVE_STATE, 5s));
}

}  // namespace
}  // namespace vantrel_test
