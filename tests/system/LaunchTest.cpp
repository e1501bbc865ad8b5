// Whole systems from a system file: vantrel-launch starts, wires, respawns and stops them; mwctl
// save writes a running one as a file and mwctl apply wires a running one to match.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RTObject.hh"
#include "support/OrbEnvironment.h"
#include "support/Process.h"
#include "support/RemoteComponent.h"
#include "support/WaitFor.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros when it builds with -fsanitize=address or -fsanitize=thread; the flag
// picks the longer of the two values in each bound below.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Bounds of waits for events; the sanitizers slow every process down several times.
const std::chrono::milliseconds kReady = kSanitized ? 90s : 30s;
// Counted from the moment the hub is killed, so it covers noticing the death, the new start, the
// wiring and the first samples together.
const std::chrono::milliseconds kRespawnBound = kSanitized ? 20s : 3s;

// The same string serves as an endpoint in the system file and as the start of the component paths
// given to mwctl, so both address the same process.
std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

// An exitCode of -1 stands for a program that did not end in time; out and err then hold what it
// had printed so far.
struct Result {
  int exitCode;
  std::string out;
  std::string err;
};

// Blocks until the program ends. A timeout is recorded with ADD_FAILURE because the fatal ASSERT
// macros need a void function; the -1 then also fails a caller's check for exit code 0.
Result run(const std::string& program, const std::vector<std::string>& args) {
  Process process(program, args);
  if (!process.wait(60s)) {
    ADD_FAILURE() << program << " did not end";
    return {-1, process.out(), process.err()};
  }
  return {process.exitCode(), process.out(), process.err()};
}

Result mwctl(const std::vector<std::string>& args) { return run(MWCTL_PATH, args); }

// Owns a fresh directory for one test. The tests declare it before their launchers, so it is
// destroyed after them and the system file outlives the process that reads it.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/vantrel-launch-test-XXXXXX";
    // If no directory could be made, path_ stays empty and the destructor removes nothing.
    if (::mkdtemp(name) != nullptr) path_ = name;
  }
  ~ScratchDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  // The stream is a temporary, so the file is flushed and closed at the end of that statement,
  // before a launcher gets the path. An existing file of the same name is replaced, which the last
  // test relies on when it reuses bad.yaml.
  std::string write(const std::string& file, const std::string& text) const {
    std::ofstream(path_ + "/" + file) << text;
    return path_ + "/" + file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The demo's shape on free ports: source -> hub (BranchNum 4) -> four sinks, one per delivery
// (push New, Flush oneway, Periodic; pull).
struct DemoSystem {
  // The ports are picked once, when the object is made. text() and hostPorts() both read them, so
  // the file and the mwctl arguments agree only when they come from the same DemoSystem.
  int hub = freeLoopbackPort();
  int source = freeLoopbackPort();
  // The index ties things together: sinks[2] is the port of process sink2, which is fed by the
  // hub's OdometryOut2.
  std::vector<int> sinks{freeLoopbackPort(), freeLoopbackPort(), freeLoopbackPort(), freeLoopbackPort()};

  std::vector<std::string> hostPorts() const {
    std::vector<std::string> all{hostPort(hub), hostPort(source)};
    for (int port : sinks) all.push_back(hostPort(port));
    return all;
  }

  // Builds the YAML by hand, so the indentation inside the strings matters. respawn adds its key
  // to the hub alone, the one process a test kills.
  std::string text(bool respawn) const {
    std::string t = "processes:\n";
    t += "  - name: hub\n    program: " + std::string(VANTREL_PATH) + "\n    endpoint: " + hostPort(hub) +
         "\n";
    if (respawn) t += "    respawn: true\n";
    // BranchNum has to match the number of sinks: the connections below name OdometryOut0 to
    // OdometryOut3.
    t += "    components:\n      - name: Vantrel0\n        configuration: {BranchNum: \"4\"}\n";
    // The order runs against the data flow: the hub comes after the four sinks, and the source
    // after the hub.
    t += "        after: [sink0/OdomSink0, sink1/OdomSink0, sink2/OdomSink0, sink3/OdomSink0]\n";
    t += "  - name: source\n    program: " + std::string(ODOM_SOURCE_PATH) +
         "\n    endpoint: " + hostPort(source) +
         "\n    args: [--rate, \"100\"]\n    components: [{name: OdomSource0, after: hub/Vantrel0}]\n";
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      t += "  - name: sink" + std::to_string(i) + "\n    program: " + std::string(ODOM_SINK_PATH) +
           "\n    endpoint: " + hostPort(sinks[i]) + "\n    components: [{name: OdomSink0}]\n";
    }
    t += "connections:\n";
    t += "  - {from: source/OdomSource0.OdometryOut, to: hub/Vantrel0.OdometryIn, subscription: flush}\n";
    t += "  - {from: hub/Vantrel0.OdometryOut0, to: sink0/OdomSink0.OdometryIn, subscription: new}\n";
    t += "  - {from: hub/Vantrel0.OdometryOut1, to: sink1/OdomSink0.OdometryIn, subscription: flush, "
         "push_call: oneway}\n";
    t += "  - {from: hub/Vantrel0.OdometryOut2, to: sink2/OdomSink0.OdometryIn, subscription: periodic, "
         "push_rate: 100}\n";
    t += "  - {from: hub/Vantrel0.OdometryOut3, to: sink3/OdomSink0.OdometryIn, dataflow: pull}\n";
    return t;
  }
};

// What the sink's in-port stored so far, as its own statistics count it.
unsigned long long received(RTC::RTObject_ptr sink) {
  try {
    // The _var owns the returned statistics and frees them on every way out, including the early
    // return in the loop.
    RTC::ComponentStats_var stats = sink->get_statistics();
    for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
      if (std::string(stats->ports[i].name.in()) == "OdomSink0.OdometryIn") return stats->ports[i].received;
    }
  } catch (const CORBA::Exception&) {
  }
  // A sink that cannot be reached, or has no such port, counts as 0, so a polling caller simply
  // tries again.
  return 0;
}

// Waits until every sink has received more than `before` (one count per sink).
bool allReceiveBeyond(const std::vector<RTC::RTObject_var>& sinks,
                      const std::vector<unsigned long long>& before, std::chrono::milliseconds bound,
                      std::vector<unsigned long long>& now) {
  // `before` needs an entry for each sink, in the same order. `now` is emptied at each poll, so
  // after a timeout it holds the counts of the last round, which the caller can print.
  return waitFor(
      [&] {
        bool all = true;
        now.clear();
        for (std::size_t i = 0; i < sinks.size(); ++i) {
          now.push_back(received(sinks[i].in()));
          // The count is stored before the comparison, so `now` gets an entry for every sink even
          // when an earlier one is still behind.
          all = all && now.back() > before[i];
        }
        return all;
      },
      bound, 10ms);
}

// Keeps the order of demo.sinks, so index i here is also process sink i and branch i.
std::vector<RTC::RTObject_var> sinkObjects(const DemoSystem& demo, Process& launcher) {
  std::vector<RTC::RTObject_var> sinks;
  for (int port : demo.sinks) sinks.emplace_back(waitForComponent(port, "OdomSink0", launcher));
  return sinks;
}

// Searches from the end, so after a respawn it gives the id of the newest process. For a line such
// as "[launch] started hub (pid 4711)" it skips the four characters of "pid " and atoi reads 4711,
// stopping at the bracket. Returns -1 if the process was not started.
int pidOf(const std::string& launcherOut, const std::string& process) {
  const std::string marker = "[launch] started " + process + " (";
  const auto at = launcherOut.rfind(marker);
  if (at == std::string::npos) return -1;
  const auto pid = launcherOut.find("pid ", at);
  return std::atoi(launcherOut.c_str() + pid + 4);
}

// Waits until the launcher has printed `text` after the last `marker`. The launcher wires a
// respawned process one connection after another, so the sinks may receive before the last
// connection's line is out.
bool waitForOutputAfter(Process& launcher, const std::string& marker, const std::string& text,
                        std::chrono::milliseconds timeout) {
  // The output is fetched and the marker looked up again at each poll. Searching from the marker
  // on keeps an equal line of the first wiring from counting.
  return waitFor(
      [&] {
        const std::string out = launcher.out();
        const auto at = out.rfind(marker);
        return at != std::string::npos && out.find(text, at) != std::string::npos;
      },
      timeout, 10ms);
}

// For the demo system only, as the source and hub names are fixed here. Status 0 for the hub shows
// that it ended by itself and was not killed by a signal. The exit code is read after the wait has
// succeeded.
void stopLauncher(Process& launcher) {
  ASSERT_TRUE(launcher.signal(SIGINT));
  ASSERT_TRUE(launcher.wait(kReady)) << launcher.out();
  EXPECT_EQ(launcher.exitCode(), 0) << launcher.err();
  EXPECT_NE(launcher.out().find("[launch] deactivated source/OdomSource0"), std::string::npos)
      << launcher.out();
  EXPECT_NE(launcher.out().find("[launch] stopped hub (status 0)"), std::string::npos) << launcher.out();
}

TEST(LaunchSystem, AKilledHubIsRespawnedAndWiredAgainAndEverySinkReceives) {
  ScratchDir dir;
  DemoSystem demo;
  const std::string file = dir.write("system.yaml", demo.text(true));
  Process launcher(VANTREL_LAUNCH_PATH, {file});
  ASSERT_TRUE(launcher.waitForOutput("Ctrl-C stops the system", kReady)) << launcher.out() << launcher.err();
  std::vector<RTC::RTObject_var> sinks = sinkObjects(demo, launcher);
  std::vector<unsigned long long> counts;
  ASSERT_TRUE(allReceiveBeyond(sinks, {0, 0, 0, 0}, kReady, counts)) << launcher.out();

  const int hubPid = pidOf(launcher.out(), "hub");
  ASSERT_GT(hubPid, 0) << launcher.out();
  // The hub is the launcher's child, which the test started: ended by its id.
  ASSERT_EQ(::kill(hubPid, SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(launcher.waitForOutput("[launch] hub ended (signal 9); starting it again", kReady))
      << launcher.out();
  std::vector<unsigned long long> baseline;
  for (auto& sink : sinks) baseline.push_back(received(sink.in()));
  const auto left = kRespawnBound - std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - killed);
  EXPECT_TRUE(allReceiveBeyond(sinks, baseline, left, counts))
      << "received " << counts[0] << " " << counts[1] << " " << counts[2] << " " << counts[3] << "\n"
      << launcher.out() << launcher.err();
  // Started twice: the respawn is a new process on the same endpoint.
  const std::string out = launcher.out();
  std::size_t starts = 0;
  for (auto at = out.find("[launch] started hub ("); at != std::string::npos;
       at = out.find("[launch] started hub (", at + 1))
    ++starts;
  EXPECT_EQ(starts, 2u) << out << launcher.err();
  for (int branch = 0; branch < 4; ++branch) {
    EXPECT_TRUE(waitForOutputAfter(launcher, "hub ended",
                                   "hub/Vantrel0.OdometryOut" + std::to_string(branch) + " -> sink" +
                                       std::to_string(branch) + "/OdomSink0.OdometryIn",
                                   kReady))
        << launcher.out();
  }
  stopLauncher(launcher);
}

// Damages a running system in three ways, has apply repair it, then saves it, stops it and
// launches the saved file. Comparing the graph text before and after shows that the file carried
// the whole wiring.
TEST(LaunchSystem, ApplyMakesWhatIsMissingOnceAndASavedSystemLaunchesToTheSameGraph) {
  ScratchDir dir;
  DemoSystem demo;
  const std::string file = dir.write("system.yaml", demo.text(false));
  std::vector<std::string> graphArgs{"graph"};
  for (const auto& hp : demo.hostPorts()) graphArgs.push_back(hp);
  // Declared outside the block because it is compared after the first launcher is gone. The second
  // system uses the same ports, so the first has to stop before it starts.
  std::string graph;
  {
    Process launcher(VANTREL_LAUNCH_PATH, {file});
    ASSERT_TRUE(launcher.waitForOutput("Ctrl-C stops the system", kReady))
        << launcher.out() << launcher.err();
    EXPECT_EQ(mwctl({"apply", file}).out, "nothing to change: the system matches " + file + "\n");

    // Undone by hand: one branch, the push call of another and the source's activation.
    const std::string oneway = hostPort(demo.hub) + "/Vantrel0.OdometryOut1";
    // Disconnecting and connecting again without a push call leaves a connection that exists but
    // differs from the file, so apply has to report "reconnected" and not "connected".
    ASSERT_EQ(mwctl({"disconnect", oneway, "--all"}).exitCode, 0);
    ASSERT_EQ(mwctl({"connect", oneway, hostPort(demo.sinks[1]) + "/OdomSink0.OdometryIn", "--subscription",
                     "flush"})
                  .exitCode,
              0);
    ASSERT_EQ(mwctl({"disconnect", hostPort(demo.hub) + "/Vantrel0.OdometryOut2", "--all"}).exitCode, 0);
    ASSERT_EQ(mwctl({"deactivate", hostPort(demo.source) + "/OdomSource0"}).exitCode, 0);
    const Result first = mwctl({"apply", file});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    // rfind with position 0 tests whether the output starts with this text. The connector's id
    // that follows is left out of the comparison.
    EXPECT_EQ(first.out.rfind("reconnected hub/Vantrel0.OdometryOut1 -> sink1/OdomSink0.OdometryIn (Push "
                              "Flush, oneway), connector ",
                              0),
              0u)
        << first.out;
    // The leading newline pins the match to the start of a line, so the end of "reconnected"
    // cannot match.
    EXPECT_NE(
        first.out.find("\nconnected hub/Vantrel0.OdometryOut2 -> sink2/OdomSink0.OdometryIn (Push Periodic "
                       "100 Hz), connector "),
        std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("\nactivated source/OdomSource0\n"), std::string::npos) << first.out;
    // Three lines for three repairs: apply touched nothing else.
    EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 3) << first.out;
    const Result second = mwctl({"apply", file});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "nothing to change: the system matches " + file + "\n");

    // Taken after the repair and before the stop, as mwctl asks the running processes.
    const Result shown = mwctl(graphArgs);
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    graph = shown.out;
    std::vector<std::string> saveArgs{"save"};
    for (const auto& hp : demo.hostPorts()) saveArgs.push_back(hp);
    const Result saved = mwctl(saveArgs);
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    // Only the oneway branch says how it pushes: two-way is what a connection without the key gets.
    const auto oneCall = saved.out.find("push_call: oneway");
    EXPECT_NE(oneCall, std::string::npos) << saved.out;
    EXPECT_EQ(saved.out.find("push_call", oneCall + 1), std::string::npos) << saved.out;
    dir.write("saved.yaml", saved.out);
    stopLauncher(launcher);
  }
  // The saved file names the programs, not their paths: the launcher finds them beside itself.
  Process again(VANTREL_LAUNCH_PATH, {dir.path() + "/saved.yaml"});
  ASSERT_TRUE(again.waitForOutput("Ctrl-C stops the system", kReady)) << again.out() << again.err();
  const Result shown = mwctl(graphArgs);
  EXPECT_EQ(shown.out, graph);
  // Equal graphs could both lack the settings; these two checks show that rate and push call are
  // in the compared text.
  EXPECT_NE(graph.find("Push Periodic 100 Hz"), std::string::npos) << graph;
  EXPECT_NE(graph.find("Push Flush, oneway"), std::string::npos) << graph;
  ASSERT_TRUE(again.signal(SIGINT));
  ASSERT_TRUE(again.wait(kReady));
  EXPECT_EQ(again.exitCode(), 0) << again.err();
}

TEST(LaunchSystem, RefusedFilesStartNothingAndAMissingPortStopsWhatWasStarted) {
  ScratchDir dir;
  const int hub = freeLoopbackPort();
  const int sink = freeLoopbackPort();
  const std::string processes =
      "processes:\n"
      "  - name: hub\n    program: " +
      std::string(VANTREL_PATH) + "\n    endpoint: " + hostPort(hub) +
      "\n    components: [{name: Vantrel0, configuration: {BranchNum: \"2\"}}]\n"
      "  - name: sink\n    program: " +
      std::string(ODOM_SINK_PATH) + "\n    endpoint: " + hostPort(sink) +
      "\n    components: [{name: OdomSink0}]\n";
  struct Row {
    const char* what;
    std::string text;
    std::string err;  // the whole standard error, FILE replaced
    bool started;
  };
  const std::vector<Row> rows = {
      {"unknown key", processes + "conections: []\n",
       "vantrel-launch: FILE:10: unknown key \"conections\" (known here: hosts, processes, connections, "
       "settings)\n",
       false},
      {"unknown program",
       "processes:\n  - name: hub\n    program: no-such-program\n    endpoint: 127.0.0.1:1\n",
       "vantrel-launch: FILE:3: unknown program \"no-such-program\"\n", false},
      {"control characters in the file reach the terminal escaped",
       "processes:\n  - name: hub\n    program: \"no\\e[2J\\a\\r\\n[launch] started\"\n    endpoint: "
       "127.0.0.1:1\n",
       "vantrel-launch: FILE:3: unknown program \"no\\x1b[2J\\x07\\x0d\\x0a[launch] started\"\n", false},
      {"a directory as program",
       "processes:\n  - name: hub\n    program: " + dir.path() + "\n    endpoint: 127.0.0.1:1\n",
       "vantrel-launch: FILE:3: unknown program \"" + dir.path() + "\"\n", false},
      {"a file larger than the bound", processes + "# " + std::string(1 << 20, 'x') + "\n",
       "vantrel-launch: FILE:10: the file goes on past 1048576 bytes (1 MiB), the most a system file may "
       "have; "
       "split the system into smaller files\n",
       false},
      {"port that never appears",
       processes + "settings: {port_wait_ms: 500}\nconnections:\n"
                   "  - {from: hub/Vantrel0.OdometryOut7, to: sink/OdomSink0.OdometryIn}\n",
       "vantrel-launch: connection on line 12 (hub/Vantrel0.OdometryOut7 -> sink/OdomSink0.OdometryIn): port "
       "hub/Vantrel0.OdometryOut7 did not appear within 500 ms (out-ports exist only while their component "
       "is "
       "active); stopping what was started\n",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string file = dir.write("bad.yaml", row.text);
    Process launcher(VANTREL_LAUNCH_PATH, {file});
    ASSERT_TRUE(launcher.wait(kReady)) << launcher.out();
    EXPECT_EQ(launcher.exitCode(), 1);
    std::string err = launcher.err();
    // The programs' own lines come prefixed; the launcher's is the one without a prefix.
    std::string own;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("[", 0) != 0) own += line + "\n";
    }
    std::string expected = row.err;
    if (const auto name = expected.find("FILE"); name != std::string::npos) expected.replace(name, 4, file);
    EXPECT_EQ(own, expected);
    EXPECT_EQ(launcher.out().find("[launch] started") != std::string::npos, row.started) << launcher.out();
    if (row.started) {
      EXPECT_NE(launcher.out().find("[launch] stopped hub"), std::string::npos) << launcher.out();
      EXPECT_NE(launcher.out().find("[launch] stopped sink"), std::string::npos) << launcher.out();
    }
  }
}

// A wrong command line costs one line and status 2, as for every tool, and starts nothing.
TEST(LaunchSystem, AWrongCommandLineIsOneLineAndStatus2) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{}, "vantrel-launch: file is required (try --help)\n"},
      {{"--bogus", "x.yaml"},
       "vantrel-launch: The following argument was not expected: --bogus (try --help)\n"},
      {{"--timeout-ms", "0", "x.yaml"},
       "vantrel-launch: --timeout-ms: Value 0 not in range 1 to 600000 (try --help)\n"},
  };
  for (const auto& row : rows) {
    Process launcher(VANTREL_LAUNCH_PATH, row.args);
    ASSERT_TRUE(launcher.wait(kReady));
    EXPECT_EQ(launcher.exitCode(), 2) << row.err;
    EXPECT_EQ(launcher.err(), row.err);
    EXPECT_EQ(launcher.out(), "");
  }
}

// Alive, and not a zombie waiting for a parent that does not reap.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

std::string executable(const ScratchDir& dir, const std::string& name, const std::string& script) {
  const std::string path = dir.write(name, script);
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(LaunchSystem, AnEndpointServedByAnotherProcessStopsTheLaunchAndThatProcessIsLeftAlone) {
  ScratchDir dir;
  const int port = freeLoopbackPort();
  // An older hub of the user's own, configured by hand, already serves the file's endpoint.
  Process older(VANTREL_PATH, {"--set", "orb.endpoint=giop:tcp:" + hostPort(port)});
  RTC::RTObject_var hub = waitForComponent(port, "Vantrel0", older);
  ASSERT_FALSE(CORBA::is_nil(hub.in())) << older.err();
  const std::string hubAddress = hostPort(port) + "/Vantrel0";
  ASSERT_EQ(mwctl({"config", "set", hubAddress, "BranchNum", "4"}).exitCode, 0);
  const std::string before = mwctl({"config", "get", hubAddress}).out;

  const std::string file = dir.write(
      "system.yaml", "processes:\n  - name: hub\n    program: " + std::string(VANTREL_PATH) +
                         "\n    endpoint: " + hostPort(port) +
                         "\n    components: [{name: Vantrel0, configuration: {BranchNum: \"7\"}}]\n");
  Process launcher(VANTREL_LAUNCH_PATH, {file});
  ASSERT_TRUE(launcher.wait(kReady)) << launcher.out();
  EXPECT_EQ(launcher.exitCode(), 1) << launcher.out();
  std::string own;
  std::istringstream lines(launcher.err());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[", 0) != 0) own += line + "\n";
  }
  EXPECT_EQ(std::count(own.begin(), own.end(), '\n'), 1) << own;
  EXPECT_EQ(
      own.rfind("vantrel-launch: process hub (line 2): " + hostPort(port) + " is served by process ", 0), 0u)
      << own;
  EXPECT_NE(own.find(":" + std::to_string(older.pid()) + " (vantrel), not by the hub this launcher started"),
            std::string::npos)
      << own;
  EXPECT_NE(own.find("nothing there was changed: stop that process or give hub another endpoint"),
            std::string::npos)
      << own;
  // Not configured, not activated, not deactivated: not one call went to it.
  EXPECT_EQ(mwctl({"config", "get", hubAddress}).out, before);
  EXPECT_NE(mwctl({"list", hostPort(port)}).out.find(" INACTIVE "), std::string::npos);
  EXPECT_EQ(launcher.out().find("activated"), std::string::npos) << launcher.out();
  EXPECT_EQ(launcher.out().find("BranchNum"), std::string::npos) << launcher.out();
  EXPECT_TRUE(older.running());
}

// A respawn process that ends at once each time it is started again is restarted after pauses
// that double, then given up; the status table says so.
TEST(LaunchSystem, ARespawnProcessThatKeepsEndingIsRestartedWithGrowingPausesThenGivenUp) {
  ScratchDir dir;
  const int port = freeLoopbackPort();
  // Serves once; every later start ends at once, as a program whose port another user holds.
  const std::string flaky =
      executable(dir, "flaky.sh",
                 "#!/bin/sh\nif [ -e \"" + dir.path() + "/started\" ]; then exit 3; fi\ntouch \"" +
                     dir.path() + "/started\"\nexec " + ODOM_SINK_PATH + " \"$@\"\n");
  const std::string file =
      dir.write("system.yaml", "processes:\n  - name: sink\n    program: " + flaky +
                                   "\n    endpoint: " + hostPort(port) +
                                   "\n    respawn: true\n    components: [{name: OdomSink0}]\n");
  Process launcher(VANTREL_LAUNCH_PATH, {file, "--respawn-limit", "3"});
  ASSERT_TRUE(launcher.waitForOutput("Ctrl-C stops the system", kReady)) << launcher.out() << launcher.err();
  const int sinkPid = pidOf(launcher.out(), "sink");
  ASSERT_GT(sinkPid, 0) << launcher.out();
  // The sink is the launcher's child, which the test started: ended by its id.
  ASSERT_EQ(::kill(sinkPid, SIGKILL), 0);
  const std::string gaveUp =
      "[launch] sink ended (status 3) after 3 restart(s) in a row; not starting it again (see its output "
      "above; --respawn-limit sets the count)\n";
  ASSERT_TRUE(launcher.waitForOutput(gaveUp, kReady + 20s)) << launcher.out();
  const std::string out = launcher.out();
  const std::vector<std::string> steps = {
      "[launch] sink ended (signal 9); starting it again in 0.2 s (restart 1 of 3)\n",
      "[launch] sink ended (status 3); starting it again in 0.4 s (restart 2 of 3)\n",
      "[launch] sink ended (status 3); starting it again in 0.8 s (restart 3 of 3)\n", gaveUp};
  std::size_t at = 0;
  for (const auto& step : steps) {
    at = out.find(step, at);
    ASSERT_NE(at, std::string::npos) << step << " in\n" << out;
  }
  // The table printed as it gives up shows the count and neither a pid nor a state of its own.
  const std::string table = out.substr(at + gaveUp.size());
  EXPECT_NE(table.find("RESTARTS"), std::string::npos) << table;
  EXPECT_NE(table.find("3, given up"), std::string::npos) << table;
  EXPECT_NE(table.find("GIVEN UP"), std::string::npos) << table;
  // Nothing more after giving up; the launcher still runs and stops cleanly.
  EXPECT_TRUE(launcher.running());
  ASSERT_TRUE(launcher.signal(SIGINT));
  ASSERT_TRUE(launcher.wait(kReady)) << launcher.out();
  EXPECT_EQ(launcher.exitCode(), 0) << launcher.err();
  std::size_t starts = 0;
  const std::string all = launcher.out();
  for (auto s = all.find("[launch] started sink ("); s != std::string::npos;
       s = all.find("[launch] started sink (", s + 1))
    ++starts;
  EXPECT_EQ(starts, 4u) << all;
}

// A program: that is a wrapper script without exec: stopping the launcher stops the program the
// script started too, and what the program prints cannot forge the launcher's lines.
TEST(LaunchSystem, AWrapperWithoutExecLeavesNothingBehindAndItsOutputIsEscaped) {
  ScratchDir dir;
  const int port = freeLoopbackPort();
  const std::string pidFile = dir.path() + "/sink.pid";
  const std::string wrapper =
      executable(dir, "wrapper.sh",
                 "#!/bin/sh\nprintf 'x\\r[launch] stopped sink (status 0)\\033[2J\\a\\n'\n" +
                     std::string(ODOM_SINK_PATH) + " \"$@\" &\necho $! > \"" + pidFile + "\"\nwait\n");
  const std::string file = dir.write("system.yaml", "processes:\n  - name: sink\n    program: " + wrapper +
                                                        "\n    endpoint: " + hostPort(port) +
                                                        "\n    components: [{name: OdomSink0}]\n");
  Process launcher(VANTREL_LAUNCH_PATH, {file});
  ASSERT_TRUE(launcher.waitForOutput("Ctrl-C stops the system", kReady)) << launcher.out() << launcher.err();
  int sinkPid = -1;
  std::ifstream(pidFile) >> sinkPid;
  ASSERT_GT(sinkPid, 0);
  EXPECT_NE(launcher.out().find("[sink] x\\x0d[launch] stopped sink (status 0)\\x1b[2J\\x07\n"),
            std::string::npos)
      << launcher.out();
  EXPECT_TRUE(alive(sinkPid));
  ASSERT_TRUE(launcher.signal(SIGINT));
  ASSERT_TRUE(launcher.wait(kReady)) << launcher.out();
  EXPECT_EQ(launcher.exitCode(), 0) << launcher.err();
  const bool gone = waitFor([&] { return !alive(sinkPid); }, kReady, 10ms);
  EXPECT_TRUE(gone) << "odom-sink " << sinkPid << " outlived the launcher\n" << launcher.out();
  // Started by the test through the launcher: ended by its id when it survived.
  if (!gone) ::kill(sinkPid, SIGKILL);
}

// A component at HOST:PORT once it answers; nil after `bound`.
RTC::RTObject_ptr answeringAt(const std::string& host, int port, const std::string& instance,
                              std::chrono::milliseconds bound) {
  RTC::RTObject_var component;
  waitFor(
      [&] {
        try {
          CORBA::Object_var object = OrbEnvironment::orb()->string_to_object(
              ("corbaloc::" + host + ":" + std::to_string(port) + "/" + instance).c_str());
          component = RTC::RTObject::_narrow(object.in());
          if (!CORBA::is_nil(component) && component->get_state() == RTC::ACTIVE_STATE) return true;
        } catch (const CORBA::Exception&) {
        }
        component = RTC::RTObject::_nil();
        return false;
      },
      bound, 10ms);
  return component._retn();
}

// One file, two hosts (two loopback addresses), one launcher each: a launcher starts only its host's
// processes, makes the connection its hub writes into the other host once that sink is up, and makes
// it again when the sink is killed and respawned there, with no tool call. mwctl apply then finds
// nothing to change on either host.
TEST(LaunchSystem, EachHostsLauncherRunsItsPartAndWiresAPeerThatComesBack) {
  ScratchDir dir;
  const int hub = freeLoopbackPort(), source = freeLoopbackPort(), sink = freeLoopbackPort();
  const std::string far = "127.0.0.2";
  const std::string file = dir.write(
      "fleet.yaml",
      "hosts: {robot: 127.0.0.1, base: " + far +
          "}\n"
          "processes:\n"
          "  - {name: hub, host: robot, program: " +
          VANTREL_PATH + ", endpoint: " + hostPort(hub) +
          ", components: [{name: Vantrel0, configuration: {BranchNum: \"1\"}, after: [base/OdomSink0]}]}\n"
          "  - {name: source, host: robot, program: " +
          ODOM_SOURCE_PATH + ", endpoint: " + hostPort(source) +
          ", args: [--rate, \"100\"], components: [{name: OdomSource0, after: hub/Vantrel0}]}\n"
          "  - {name: base, host: base, program: " +
          ODOM_SINK_PATH + ", endpoint: \"" + far + ":" + std::to_string(sink) +
          "\", respawn: true, set: {orb.allow_insecure: \"true\"}, "
          "components: [{name: OdomSink0}]}\n"
          "connections:\n"
          "  - {from: source/OdomSource0.OdometryOut, to: hub/Vantrel0.OdometryIn}\n"
          "  - {from: hub/Vantrel0.OdometryOut0, to: base/OdomSink0.OdometryIn}\n");

  const Result unknown = run(VANTREL_LAUNCH_PATH, {"--check", "--host", "moon", file});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err,
            "vantrel-launch: " + file + ": --host moon: unknown host (the file's hosts: robot, base)\n");
  // 127.0.0.1 is this machine's, 127.0.0.2 is not an interface's own address: robot is picked.
  const Result picked = run(VANTREL_LAUNCH_PATH, {"--check", file});
  EXPECT_EQ(picked.out, file + ": 3 process(es) on 2 host(s), 2 connection(s); fine\n") << picked.err;

  // The writing side's host first: its connection waits for the peer, it does not fail.
  Process robot(VANTREL_LAUNCH_PATH, {file});
  ASSERT_TRUE(robot.waitForOutput("Ctrl-C stops this host's part", kReady)) << robot.out() << robot.err();
  Process base(VANTREL_LAUNCH_PATH, {"--host", "base", file});
  ASSERT_TRUE(base.waitForOutput("Ctrl-C stops this host's part", kReady)) << base.out() << base.err();
  EXPECT_EQ(base.out().find("started hub"), std::string::npos) << base.out();
  EXPECT_EQ(robot.out().find("started base"), std::string::npos) << robot.out();

  RTC::RTObject_var first = answeringAt(far, sink, "OdomSink0", kReady);
  ASSERT_FALSE(CORBA::is_nil(first)) << base.out() << base.err();
  ASSERT_TRUE(waitFor([&] { return received(first.in()) > 10; }, kReady, 10ms)) << robot.out() << robot.err();

  const int sinkPid = pidOf(base.out(), "base");
  ASSERT_GT(sinkPid, 0) << base.out();
  // The sink is the base launcher's child, which the test started: ended by its id.
  ASSERT_EQ(::kill(sinkPid, SIGKILL), 0);
  ASSERT_TRUE(base.waitForOutput("[launch] base ended (signal 9); starting it again", kReady)) << base.out();
  ASSERT_TRUE(waitFor([&] { return pidOf(base.out(), "base") != sinkPid; }, kReady, 10ms)) << base.out();
  RTC::RTObject_var second;
  ASSERT_TRUE(waitFor(
      [&] {
        second = answeringAt(far, sink, "OdomSink0", 1s);
        return !CORBA::is_nil(second) && received(second.in()) > 10;
      },
      kReady, 10ms))
      << robot.out() << robot.err() << base.out();
  // Made twice by the hub's launcher: for the first sink and for its successor ("reconnected" when
  // the hub still listed the old connector).
  EXPECT_TRUE(waitFor(
      [&] {
        const std::string out = robot.out();
        const std::string line = "connected hub/Vantrel0.OdometryOut0 -> base/OdomSink0.OdometryIn";
        return out.find(line) != std::string::npos && out.find(line, out.find(line) + 1) != std::string::npos;
      },
      kReady, 10ms))
      << robot.out();

  const Result applied = mwctl({"apply", file});
  EXPECT_EQ(applied.exitCode, 0) << applied.err;
  EXPECT_EQ(applied.out, "host robot: nothing to change\nhost base: nothing to change\n") << applied.err;

  for (Process* launcher : {&base, &robot}) {
    ASSERT_TRUE(launcher->signal(SIGTERM));
    ASSERT_TRUE(launcher->wait(kReady)) << launcher->out();
    EXPECT_EQ(launcher->exitCode(), 0) << launcher->err();
    if (launcher != &base) continue;
    // A host that is down is reported as such; the others are still wired, each with its own line.
    const Result partly = mwctl({"apply", file});
    EXPECT_EQ(partly.exitCode, 1) << partly.out;
    EXPECT_NE(partly.out.find("host robot: failed: connection on line 8 (hub/Vantrel0.OdometryOut0 -> "
                              "base/OdomSink0.OdometryIn): "),
              std::string::npos)
        << partly.out;
    EXPECT_NE(partly.out.find("host base: failed: "), std::string::npos) << partly.out;
    EXPECT_EQ(partly.err, "mwctl: wiring " + file +
                              " failed on 2 of 2 host(s) (robot, base); the other hosts are wired, see the "
                              "lines above\n");
  }
  EXPECT_NE(robot.out().find("[launch] deactivated source/OdomSource0"), std::string::npos) << robot.out();
}

}  // namespace
}  // namespace vantrel_test
