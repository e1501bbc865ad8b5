// The tools against real processes: every mwctl command as a command line with the output or error
// it must give, and the source -> vantrel -> sinks road measured by the sinks themselves.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <omniORB4/Naming.hh>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "middleware/base/NVUtil.h"
#include "support/OrbEnvironment.h"
#include "support/Process.h"
#include "support/RemoteComponent.h"
#include "support/WaitFor.h"
#include "system/ToolRoad.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// Starts the hub, source and sink programs as child processes, drives them with mwctl command
// lines, and checks exit codes, text and JSON against what the processes count themselves.
// Commands pass through mwctl() and runProgram(), which turn a finished program into a Result;
// ToolRoad brings up the processes for several tests, while the process, naming and doctor tests
// start their own. Where samples are counted, the hub is activated and every branch connected
// before the source is activated, so that no sample leaves before it has a way to go. A sink's
// summary is read after its exit, so totals are compared last.
struct Result {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs a program to its end; a run that does not end in time is a failure (and is killed).
Result runProgram(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout = 30s) {
  // The Process lives in this function only, so the output is copied into the Result before it
  // goes out of scope. A caller gets complete texts and never a handle to a program that is still
  // running.
  Process process(program, args);
  if (!process.wait(timeout)) {
    // ADD_FAILURE and not FAIL: a fatal assertion can only stand in a function that returns void.
    // The test therefore goes on, with -1 as an exit code that a comparison with 0, 1 or 2 cannot
    // match, and with the output gathered so far for the message.
    ADD_FAILURE() << program << " did not end within " << timeout.count() << " ms";
    return {-1, process.out(), process.err()};
  }
  return {process.exitCode(), process.out(), process.err()};
}

// Each call is a new process with the default limit of 30 s. What one command leaves for the next
// is therefore held by the components it talked to, not by the tool.
Result mwctl(const std::vector<std::string>& args) { return runProgram(MWCTL_PATH, args); }

// Replaces every {key} of the text by its value.
std::string expand(std::string text, const std::map<std::string, std::string>& values) {
  // The pattern includes both braces, so {hub} does not match the start of {hubHP}. Braces around
  // something that is no key stay as they are, which the rows rely on: they also contain JSON such
  // as {"BranchNum":"2"} and the literal OdometryOut{N-1}.
  for (const auto& [key, value] : values) {
    const std::string pattern = "{" + key + "}";
    // The search goes on behind the inserted value, so a value that contained its own pattern
    // could not make the loop endless.
    for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + value.size())) {
      text.replace(at, pattern.size(), value);
    }
  }
  return text;
}

// "HOST:PID", as a component's manager names its process.
std::string processName(Process& process) {
  // The buffer starts as zeros and gethostname gets one byte less than its size, so the text ends
  // with a null even when a long name is cut.
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  return std::string(host) + ":" + std::to_string(process.pid());
}

// Splits at white space only and knows no quotes: an argument in a row cannot contain a space, and
// several spaces in a row give no empty argument.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A hub, an odom-source and an odom-sink, each in its own process on its own port.
class ToolsSystem : public ::testing::Test {
 protected:
  // ToolsSystem gives each test its own three processes, so the many changes that the command rows
  // make do not reach the test of the frozen process.
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no row runs against a
    // system that is only half up.
    ASSERT_TRUE(road.comeUp());
    // Filled after comeUp, because processName needs the pids of started processes. deadHP is a
    // port that was free when asked for and on which this fixture starts nothing, so a command
    // sent there must report that it cannot reach it.
    values = {{"hubProc", processName(*hubProcess)},
              {"srcProc", processName(*sourceProcess)},
              {"sinkProc", processName(*sinkProcess)},
              {"hub", hostPort(hubPort) + "/Vantrel0"},
              {"src", hostPort(sourcePort) + "/OdomSource0"},
              {"sink", hostPort(sinkPort) + "/OdomSink0"},
              {"hubHP", hostPort(hubPort)},
              {"srcHP", hostPort(sourcePort)},
              {"sinkHP", hostPort(sinkPort)},
              {"deadHP", hostPort(freeLoopbackPort())}};
  }

  // Must stay the first member: members are initialised in the order of their declaration, and the
  // ones below copy its ports or refer to its process handles. The arguments are the source's
  // options, the number of sinks and the sinks' options.
  ToolRoad road{{"--rate", "100"}, 1, {"--json"}};
  const int hubPort = road.hubPort;
  const int sourcePort = road.sourcePort;
  const int sinkPort = road.sinkPorts[0];
  // References to the handles and not copies, since a unique_ptr has one owner. They are bound
  // before SetUp runs, so they show the processes that comeUp puts there later.
  std::unique_ptr<Process>& hubProcess = road.hubProcess;
  std::unique_ptr<Process>& sourceProcess = road.sourceProcess;
  // Binds to an element of a vector, so the vector must have its place for the sink from
  // construction on and must not reallocate while the fixture lives.
  std::unique_ptr<Process>& sinkProcess = road.sinks[0];
  std::map<std::string, std::string> values;
};

// One command with what it must give. The texts are expanded like the line and searched as parts
// of the output, each by itself, so their order in the list is not checked. A row with a nonzero
// exit code leaves out empty, because the test then demands an empty standard output; a row that
// succeeds may still fill err, for a note or a warning printed beside the result.
struct CommandRow {
  std::string line;  // mwctl's arguments, with {hub}, {src}, {sink}, {hubHP}, ...
  int exitCode;
  std::vector<std::string> out;       // each must appear on standard output
  std::vector<std::string> err = {};  // each must appear on standard error
};

// The rows run in order against the same three processes: each one builds on the state the
// earlier ones left. Every failure must be one line on standard error and nothing on standard output.
TEST_F(ToolsSystem, EveryCommandGivesItsOutputOrItsOneLineReason) {
  // The state that the rows pass on: BranchNum goes from 4 to 2, back to 4 when "two" is refused,
  // then to 3 and to 2 again, and the hub is activated with 2. That is why its ports end at
  // OdometryOut1 in later messages. The source is active only for the rows that watch samples, and
  // the published samples come after it is stopped. Near the end -1 makes an activation fail and
  // reset leads back to INACTIVE. A new or moved row must fit the state at its place.
  const std::vector<CommandRow> rows = {
      // what runs
      {"list {hubHP} {srcHP} {sinkHP}",
       0,
       {"ADDRESS", "TYPE", "STATE", "PROCESS", "{hub} ", "{src} ", "{sink} ", " OdomSource ",
        "  {srcProc}\n"}},
      {"--json list {hubHP} {srcHP} {sinkHP}",
       0,
       {R"([{"address":"{hub}","instance":"Vantrel0","process":"{hubProc}","state":"INACTIVE","type":"Vantrel"},)",
        R"({"address":"{src}","instance":"OdomSource0","process":"{srcProc}","state":"INACTIVE","type":"OdomSource"},)",
        R"({"address":"{sink}","instance":"OdomSink0","process":"{sinkProc}","state":"ACTIVE","type":"OdomSink"}])"}},
      {"list {deadHP}", 1, {}, {"cannot reach {deadHP} (is the process running?)"}},
      {"show {hub}",
       0,
       {"Vantrel0 at {hub}", "state        INACTIVE", "context      periodic 1000 Hz",
        "process      {hubProc} at {hubHP}\n", "BranchNum  = 4", "OdometryIn  DataInPort  0 connectors"}},
      {"show {hubHP}/Nobody0", 1, {}, {"no component Nobody0 at {hubHP}"}},
      {"show {deadHP}/Vantrel0", 1, {}, {"cannot reach {deadHP} (is the process running?)"}},
      {"show Vantrel0", 1, {}, {"naming-service paths need --naming"}},
      // configuration
      {"config get {hub}", 0, {"BranchNum  = 4"}},
      {"config set {hub} BranchNum 2", 0, {"Vantrel0: BranchNum = 2"}},
      {"config get {hub} BranchNum", 0, {"2"}},
      {"config describe {hub}",
       0,
       {"PARAMETER  TYPE   DEFAULT  VALUE  RANGE  WORKS IN  DESCRIPTION\n",
        "BranchNum  int32  4        2      any    0..       number of out-ports OdometryOut0 .. "
        "OdometryOut{N-1}, made at each activation\n"}},
      {"--json config describe {hub}",
       0,
       {R"("name":"BranchNum")", R"("type":"int32")", R"("default":"4")", R"("value":"2")",
        R"("usable":"0..")", R"("outside_usable":"the next activation fails into ERROR")"}},
      {"config describe {src}", 0, {"OdomSource0 has no configuration parameters\n"}},
      {"config describe {deadHP}/Vantrel0", 1, {}, {"cannot reach {deadHP} (is the process running?)"}},
      {"config describe", 2, {}, {"component is required"}},
      {"--json config get {hub}", 0, {R"({"BranchNum":"2"})"}},
      {"config set {hub} BranchNum two",
       1,
       {},
       {"Vantrel0 refused BranchNum=two: ", "\"two\"", "it is back at its default \"4\""}},
      {"config get {hub} BranchNum", 0, {"4"}},
      {"config set {hub} BranchNum 3abc", 0, {"Vantrel0: BranchNum = 3abc (in force: 3)"}},
      {"config get {hub}", 0, {"BranchNum  = 3abc  (in force: 3)"}},
      {"--json config get {hub}", 0, {R"({"BranchNum":"3abc","in_force":{"BranchNum":"3"}})"}},
      // Any client may set bytes that are not UTF-8: JSON shows them as U+FFFD, the text as they are.
      {"config set {hub} BranchNum 2\xff", 0, {"Vantrel0: BranchNum = 2\xff (in force: 2)"}},
      {"--json config get {hub}",
       0,
       {"{\"BranchNum\":\"2\xEF\xBF\xBD\",\"in_force\":{\"BranchNum\":\"2\"}}"}},
      {"--json show {hub}", 0, {"\"2\xEF\xBF\xBD\""}},
      {"config set {hub} BranchNum 2", 0, {"Vantrel0: BranchNum = 2"}},
      {"config get {hub} Speed",
       1,
       {},
       {"Vantrel0 has no configuration parameter Speed (it has: BranchNum)"}},
      // lifecycle
      {"activate {hub}", 0, {"Vantrel0: ACTIVE"}},
      {"activate {hub}", 1, {}, {"cannot activate Vantrel0: it is ACTIVE (activate needs INACTIVE)"}},
      {"deactivate {src}",
       1,
       {},
       {"cannot deactivate OdomSource0: it is INACTIVE (deactivate needs ACTIVE)"}},
      {"reset {hub}", 1, {}, {"cannot reset Vantrel0: it is ACTIVE (reset needs ERROR)"}},
      // wiring
      {"connect {src}.OdometryOut {hub}.OdometryIn --subscription flush",
       0,
       {"connected {src}.OdometryOut -> {hub}.OdometryIn (Push Flush), connector conn-"}},
      {"connect {hub}.OdometryOut0 {sink}.OdometryIn",
       0,
       {"connected {hub}.OdometryOut0 -> {sink}.OdometryIn (Push New)"}},
      {"connect {hub}.OdometryOut1 {sink}.OdometryIn --subscription periodic",
       1,
       {},
       {"connection refused: Vantrel0.OdometryOut1: ", "push_rate"}},
      {"connect {hub}.OdometryOut1 {sink}.OdometryIn --push-rate -3",
       1,
       {},
       {"connection refused: ", "\"-3\""}},
      {"connect {hub}.OdometryOut1 {sink}.OdometryIn --pull --subscription new",
       1,
       {},
       {"--subscription and --push-rate apply to push connectors"}},
      {"connect {hub}.OdometryIn {sink}.OdometryIn",
       1,
       {},
       {"{hub}.OdometryIn is a DataInPort: connect takes an out-port first"}},
      {"connect {hub}.OdometryOut7 {sink}.OdometryIn",
       1,
       {},
       {"no port OdometryOut7 on Vantrel0 (its ports: OdometryIn, OdometryOut0, OdometryOut1)"}},
      {"connect {hub}.OdometryOut1 {sink}.OdometryIn --pull", 0, {"(Pull), connector conn-"}},
      // A second reader of one out-port is accepted and said: the two split its samples.
      {"connect {hub}.OdometryOut1 {sink}.OdometryIn",
       0,
       {"connected {hub}.OdometryOut1 -> {sink}.OdometryIn (Push New)"},
       {"mwctl: note: {hub}.OdometryOut1 has 1 push and 1 pull connectors: they share the port's newest "
        "sample, so each misses samples another took -> give each reader its own out-port"}},
      {"disconnect {hub}.OdometryOut1 {sink}.OdometryIn",
       0,
       {"disconnected conn-", "({hub}.OdometryOut1 - OdomSink0.OdometryIn)"}},
      {"connect {hub}.OdometryOut1 {sink}.OdometryIn --pull --push-call oneway",
       1,
       {},
       {"--push-call applies to push connectors, not --pull"}},
      {"connect {hub}.OdometryOut1 {sink}.OdometryIn --push-call sometimes", 2, {}, {"--push-call"}},
      {"connect {hub}.OdometryOut1 {sink}.OdometryIn --subscription flush --push-call OneWay",
       0,
       {"connected {hub}.OdometryOut1 -> {sink}.OdometryIn (Push Flush, oneway), connector conn-"}},
      {"show {hub}", 0, {"Push Flush, oneway  -> OdomSink0.OdometryIn  "}},
      {"--json show {hub}", 0, {R"("push_call":"oneway")"}},
      {"disconnect {hub}.OdometryOut1 --all", 0, {"disconnected conn-"}},
      {"disconnect {hub}.OdometryOut1 --id conn-nope",
       1,
       {},
       {"no connector conn-nope on {hub}.OdometryOut1 (its connectors: none)"}},
      {"disconnect {hub}.OdometryOut1", 1, {}, {"disconnect takes exactly one of PEER, --id ID, --all"}},
      {"show {hub}",
       0,
       {"state        ACTIVE", "OdometryIn  DataInPort  1 connector",
        "Push Flush  <- OdomSource0.OdometryOut  idle\n", "OdometryOut0  DataOutPort  1 connector",
        "Push New  -> OdomSink0.OdometryIn  idle\n", "OdometryOut1  DataOutPort  0 connectors"}},
      {"graph {hubHP} {srcHP} {sinkHP}",
       0,
       {"digraph components {", "<p0> OdometryIn}|Vantrel0", "c1:p0 -> c0:p0 [label=\"Push Flush\"];",
        "c0:p1 -> c2:p0 [label=\"Push New\"];"}},
      // samples
      {"activate {src}", 0, {"OdomSource0: ACTIVE"}},
      {"echo {hub}.OdometryOut1 --count 3", 0, {"x=", " y=", " theta=", " stamp=", " latency_us="}},
      {"--json echo {hub}.OdometryOut1 --count 1", 0, {R"("latency_us":)", R"("stamp":{"nsec":)"}},
      {"stats {hub} --count 2 --interval 0.1",
       0,
       {"Vantrel0 at {hub}, ", ", per second over 0.1", "  context  periodic 1000 Hz  cycles/s ",
        "PORT          TYPE  RECEIVED  RECEIVED/S", "OdometryIn    in    ",
        // The source's connector goes by shared memory: its reader's view is listed at the in-port.
        "PORT          CONNECTOR        KIND        SENT  FAILED  WRITTEN/S", "OdometryIn    conn-",
        "OdometryOut0  conn-"}},
      {"top {hubHP} {srcHP} {sinkHP} --once --interval 0.2",
       0,
       {"every column over the last 0.2 s, except SENT and FAILED",
        "interpolated within its histogram bucket",
        "  FROM                     TO                    KIND        SENT/S  RECV/S  LOST  LOST%  "
        "CALL_P50_US",
        "\n  OdomSource0.OdometryOut  Vantrel0.OdometryIn   Push/Flush  ",
        "\n  Vantrel0.OdometryOut0    OdomSink0.OdometryIn  Push/New    "}},
      {"--json top {hubHP} --once --interval 0.2",
       0,
       {R"("interval_s":0.2)", R"("from":"Vantrel0.OdometryOut0")", R"("to":"OdomSink0.OdometryIn")",
        R"("latency":"interpolated")"}},
      {"top {deadHP} --once", 1, {}, {"cannot reach {deadHP} (is the process running?)"}},
      // One address down of several: the views start and say which one is missing.
      {"top {hubHP} {deadHP} --once --interval 0.2", 0, {"{deadHP}: cannot reach {deadHP}"}},
      {"dashboard {hubHP} {deadHP} --listen 127.0.0.1:0 --duration 1", 0, {"dashboard at http://127.0.0.1:"}},
      {"dashboard {hubHP} --listen nowhere", 1, {}, {"--listen \"nowhere\" is not HOST:PORT"}},
      {"dashboard {hubHP} --listen {hubHP}",
       1,
       {},
       {"cannot listen on {hubHP}: the port is in use (another dashboard?) or not this machine's address"}},
      {"dashboard --listen 127.0.0.1:1", 2, {}, {"targets is required"}},
      {"top {hubHP} --interval 0", 2, {}, {"--interval"}},
      {"top", 2, {}, {"targets is required"}},
      {"--json stats {hub}.OdometryOut0 --once",
       0,
       {R"("address":"{hub}")", R"("dataflow_type":"Push")", R"("name":"Vantrel0.OdometryOut0")",
        R"("subscription_type":"New")"}},
      {"stats {sink}.OdometryIn --once", 0, {"OdometryIn  in    ", "OdometryIn  conn-", "Push/New"}},
      {"stats {hub}.Nope --once",
       1,
       {},
       {"no port Nope on Vantrel0 (its ports: OdometryIn, OdometryOut0, OdometryOut1)"}},
      {"echo {hub}.OdometryIn --count 1", 0, {"x=", " stamp=", " latency_us="}},
      {"hz {hub}.OdometryIn --count 1", 0, {"average rate: ", " Hz  min: ", " s  std dev: ", " s  window: "}},
      {"--json hz {hub}.OdometryOut0 --count 1",
       0,
       {R"("rate_hz":)", R"("std_dev_s":)", R"("port":"{hub}.OdometryOut0")"}},
      // The first report comes a second after the start: a window that 100 Hz fills in a twentieth
      // of it is full even when a busy machine delays most samples.
      {"bw {hub}.OdometryOut0 --count 1 --window 5",
       0,
       {"average: ", "B/s  mean: 40 B  min: 40 B  max: 40 B  window: 5\n"}},
      {"--json bw {hub}.OdometryIn --count 1", 0, {R"("bytes_per_s":)", R"("mean_bytes":40.0)"}},
      {"hz {hub}.Nope --count 1",
       1,
       {},
       {"no port Nope on Vantrel0 (its ports: OdometryIn, OdometryOut0, OdometryOut1)"}},
      {"hz {hub}.OdometryIn --window 1", 2, {}, {"--window"}},
      {"bw {deadHP}/Vantrel0.OdometryIn", 1, {}, {"cannot reach {deadHP} (is the process running?)"}},
      {"hz {hub}", 1, {}, {"names no port: write COMPONENT.PORT"}},
      {"pub {src}.OdometryOut 1 2 3", 1, {}, {"{src}.OdometryOut is an out-port: pub writes into in-ports"}},
      {"deactivate {src}", 0, {"OdomSource0: INACTIVE"}},
      {"pub {hub}.OdometryIn --rate 20 --count 5 7 -1.5 0.25",
       0,
       {"published 5 samples to {hub}.OdometryIn"}},
      {"disconnect {hub}.OdometryOut0 --all", 0, {"disconnected conn-"}},
      {"stats {sink}.OdometryIn --once",
       0,
       {"OdometryIn  in    ", "(no connectors counted here: a push connector"}},
      // a failed activation, and the way back
      {"deactivate {hub}", 0, {"Vantrel0: INACTIVE"}},
      {"config set {hub} BranchNum -1",
       0,
       {"Vantrel0: BranchNum = -1"},
       {"mwctl: warning: BranchNum -1 is outside 0.., the values that work: the next activation fails into "
        "ERROR\n"}},
      {"activate {hub}",
       1,
       {},
       {"activating Vantrel0 failed: ", "; it is ERROR (mwctl reset {hub} to recover)"}},
      {"reset {hub}", 0, {"Vantrel0: INACTIVE"}},
      // the command line itself
      {"bogus", 2, {}, {"mwctl: unknown command \"bogus\" (try mwctl --help)"}},
      {"show", 2, {}, {"component is required"}},
      {"--timeout-ms 0 list", 2, {}, {"--timeout-ms"}},
      {"--help",
       0,
       {"Subcommands:", "list", "show", "graph", "activate", "config", "connect", "echo", "pub", "stats",
        "exit"}},
      {"connect --help", 0, {"--pull", "--subscription", "--push-rate", "--push-call"}},
      {"echo --help", 0, {"echo never takes", "in-port"}},
      {"hz --help", 0, {"--window", "takes no sample"}},
      {"record --help", 0, {"-o,--output", "--duration", "Ctrl-C"}},
      {"play --help", 0, {"--map", "--rate", "--loop"}},
      {"stats --help", 0, {"COMP[.PORT]", "--once", "it connects nothing"}},
      // shutting down
      {"exit {src}", 0, {"OdomSource0: exited"}},
      {"exit {src}", 1, {}, {"cannot reach {srcHP} (is the process running?)"}},
  };
  for (const auto& row : rows) {
    // Names the expanded command in every failure below, since all rows share the same assertion
    // lines.
    SCOPED_TRACE("mwctl " + expand(row.line, values));
    // Expanded first and split afterwards, so a value becomes part of an argument, as in
    // {hub}.OdometryIn. The checks are EXPECTs: one bad row does not hide the following ones,
    // though rows that build on its state may then fail as well, so the first failure is the one
    // to read.
    const Result r = mwctl(words(expand(row.line, values)));
    EXPECT_EQ(r.exitCode, row.exitCode) << "out: " << r.out << "\nerr: " << r.err;
    for (const auto& text : row.out) {
      EXPECT_NE(r.out.find(expand(text, values)), std::string::npos)
          << "missing \"" << expand(text, values) << "\" in:\n"
          << r.out;
    }
    for (const auto& text : row.err) {
      EXPECT_NE(r.err.find(expand(text, values)), std::string::npos)
          << "missing \"" << expand(text, values) << "\" in:\n"
          << r.err;
    }
    // Only failing commands are held to this form. A successful one may write to standard error
    // too, as the connect that adds a second reader to an out-port does with its note.
    if (row.exitCode != 0) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      // rfind with position 0 can match only at the start, so this checks the prefix without
      // searching the rest of the text.
      EXPECT_EQ(r.err.rfind("mwctl: ", 0), 0u) << r.err;
    }
  }
  // The exit row showed only that the component accepted the request. Here the process itself has
  // to end within the limit, and with status 0.
  ASSERT_TRUE(sourceProcess->wait(10s));
  EXPECT_EQ(sourceProcess->exitCode(), 0) << sourceProcess->err();

  // The sink counted what the rows sent it: the source's samples, then the published ones, whose
  // x = 7 the source had sent already.
  const Result exitSink = mwctl({"exit", values["sink"]});
  EXPECT_EQ(exitSink.exitCode, 0) << exitSink.err;
  ASSERT_TRUE(sinkProcess->wait(10s));
  EXPECT_EQ(sinkProcess->exitCode(), 0) << sinkProcess->err();
  // The sink's whole standard output must be one JSON document: parse throws on anything before or
  // after it, and the exception fails the test.
  const auto summary = nlohmann::json::parse(sinkProcess->out());
  // Lower bounds, because the number of samples that pass while the rows run differs from run to
  // run. More than 5 means that the five published samples cannot be the whole count, so some of
  // the source's arrived as well.
  EXPECT_GT(summary["received"].get<int>(), 5) << summary;
  EXPECT_GE(summary["duplicates"].get<int>(), 1) << summary;
  // The hub goes last and is still asked by its address, which also shows that it outlived the
  // failed activation and the reset.
  EXPECT_EQ(mwctl({"exit", values["hub"]}).exitCode, 0);
  ASSERT_TRUE(hubProcess->wait(10s));
  EXPECT_EQ(hubProcess->exitCode(), 0) << hubProcess->err();
}

// A process that stops answering (SIGSTOP) costs one call timeout and a clear line, not a hang.
TEST_F(ToolsSystem, FrozenProcessCostsOneCallTimeout) {
  // A stopped process keeps its listening socket, so the system can still accept the connection
  // while no reply ever comes. This takes mwctl down the path of a timeout and not that of an
  // unreachable address.
  ASSERT_TRUE(sinkProcess->signal(SIGSTOP));
  const Result r = mwctl({"--timeout-ms", "300", "show", values["sink"]});
  // Continued before the results are checked, so that a failed check does not leave the sink
  // stopped: a stopped process does not act on SIGTERM until it is continued.
  ASSERT_TRUE(sinkProcess->signal(SIGCONT));
  EXPECT_EQ(r.exitCode, 1);
  // Compared whole and not searched: there must be this one line, with the 300 given on the
  // command line, and nothing about a second attempt.
  EXPECT_EQ(r.err, "mwctl: " + values["sinkHP"] + " did not answer within 300 ms\n");
}

// The name takes part in the test. One that begins with "Source" runs the source program, any
// other the sink, and it also becomes the end of the test's name, so it has to be unique and made
// of letters, digits or underscores.
struct ToolCommandLine {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* text;  // on standard output for 0, standard error otherwise
};

// googletest finds this by the type of its argument and prints the name in a failure, where it
// would otherwise show the bytes of the struct.
void PrintTo(const ToolCommandLine& c, std::ostream* os) { *os << c.name; }

class ToolsCommandLine : public ::testing::TestWithParam<ToolCommandLine> {};

TEST_P(ToolsCommandLine, HelpOrOneLineReason) {
  const auto& c = GetParam();
  const std::string program = std::string(c.name).rfind("Source", 0) == 0 ? ODOM_SOURCE_PATH : ODOM_SINK_PATH;
  // A program that prints help or refuses an option ends at once. One that wrongly accepted the
  // option would go on running as a component, and the shorter limit turns that into a failure
  // after 10 s.
  const Result r = runProgram(program, c.args, 10s);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  // Both operands are members of the same const Result, so the reference binds to the chosen
  // string itself and nothing is copied.
  const std::string& where = c.exitCode == 0 ? r.out : r.err;
  EXPECT_NE(where.find(c.text), std::string::npos) << where;
  if (c.exitCode != 0) {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Exit code 2 stands for a command line that the program does not accept, as in the mwctl rows
// with a missing argument. The bad values are a rate of 0, a clock that does not exist, an option
// that does not exist, a port above 65535 and a setting without an equals sign.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolsCommandLine,
    ::testing::Values(ToolCommandLine{"SourceHelp", {"--help"}, 0, "--rate"},
                      ToolCommandLine{"SourceBadRate", {"--rate", "0"}, 2, "odom-source: --rate"},
                      ToolCommandLine{"SourceBadClock", {"--clock", "sundial"}, 2, "odom-source: --clock"},
                      ToolCommandLine{"SourceUnknownOption", {"--colour", "red"}, 2, "odom-source: "},
                      ToolCommandLine{"SinkHelp", {"--help"}, 0, "--live"},
                      ToolCommandLine{"SinkBadPort", {"--port", "70000"}, 2, "odom-sink: --port"},
                      ToolCommandLine{
                          "SinkBadSet", {"--set", "novalue"}, 2, "--set \"novalue\" is not KEY=VALUE"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ways a sink can be connected, one per branch. When the source's rate (50 Hz) is below the
// hub's execution rate (1000 Hz), every push connector, two-way or oneway, delivers each sample once
// and in order. A pull connector fetches the newest sample once per cycle of the sink, new or not:
// it misses none and reorders none, and what it fetches again is a repeat, never a duplicate.
TEST(ToolsRoad, SinksOnEveryConnectorKindReportNoGapDuplicateOrReordering) {
  // 100 samples at 50 Hz keep the source busy for about two seconds.
  constexpr int kSamples = 100;
  // The position in this list is the number of the branch and of its sink. The pull entry must
  // stay at index 3, because the checks at the end recognise the pull branch by that number. The
  // empty entry connects with mwctl's defaults.
  const std::vector<std::vector<std::string>> kinds = {
      {}, {"--subscription", "flush"}, {"--push-rate", "500"}, {"--pull"}, {"--push-call", "oneway"}};
  const int branches = static_cast<int>(kinds.size());
  ToolRoad road({"--rate", "50", "--count", std::to_string(kSamples)}, branches, {"--json"});
  ASSERT_TRUE(road.comeUp());
  Process& hubProcess = *road.hubProcess;
  Process& sourceProcess = *road.sourceProcess;
  const std::vector<int>& sinkPorts = road.sinkPorts;
  auto& sinks = road.sinks;

  const std::string hubAddress = road.hubAddress();
  const std::string sourceAddress = road.sourceAddress();
  // Gives "" for success and mwctl's error text otherwise, so that a failed comparison with ""
  // prints the reason and not just two different exit codes.
  auto ok = [](const Result& r) { return r.exitCode == 0 ? std::string() : r.err; };
  // Set before the activation, because the out-ports are made then. With the default of 4 there
  // would be no OdometryOut4 for the fifth kind of connector.
  ASSERT_EQ(ok(mwctl({"config", "set", hubAddress, "BranchNum", std::to_string(branches)})), "");
  ASSERT_EQ(ok(mwctl({"activate", hubAddress})), "");
  // Flush on the way into the hub, the same for all branches, so that the sinks differ only in the
  // connector between hub and sink.
  ASSERT_EQ(ok(mwctl({"connect", sourceAddress + ".OdometryOut", hubAddress + ".OdometryIn", "--subscription",
                      "flush"})),
            "");
  for (int i = 0; i < branches; ++i) {
    std::vector<std::string> args = {"connect", hubAddress + ".OdometryOut" + std::to_string(i),
                                     hostPort(sinkPorts[i]) + "/OdomSink0.OdometryIn"};
    // Appended behind the two ports, so the entry's options apply to this one connect.
    args.insert(args.end(), kinds[i].begin(), kinds[i].end());
    ASSERT_EQ(ok(mwctl(args)), "") << i;
  }
  // Last, after every connect: the sample numbers start counting here, and a sample sent before a
  // branch exists would be missing from that branch's total of 100.
  ASSERT_EQ(ok(mwctl({"activate", sourceAddress})), "");

  // After its count the source ends by itself.
  ASSERT_TRUE(sourceProcess.wait(60s)) << "the source did not finish";
  EXPECT_EQ(sourceProcess.exitCode(), 0) << sourceProcess.err();
  // Compared whole: the source reports that it sent the full count, which is the number that
  // received and gaps are added up against below.
  EXPECT_EQ(sourceProcess.out(), "OdomSource0 sent " + std::to_string(kSamples) + " samples\n");
  // The hub is told to exit before any sink, so it is no longer there to forward samples when a
  // sink is asked to end and print its totals. Its own end is checked after the loop.
  EXPECT_EQ(ok(mwctl({"exit", hubAddress})), "");
  for (int i = 0; i < branches; ++i) {
    SCOPED_TRACE("branch " + std::to_string(i));
    EXPECT_EQ(ok(mwctl({"exit", hostPort(sinkPorts[i]) + "/OdomSink0"})), "");
    ASSERT_TRUE(sinks[i]->wait(10s));
    EXPECT_EQ(sinks[i]->exitCode(), 0) << sinks[i]->err();
    const auto summary = nlohmann::json::parse(sinks[i]->out());
    const bool pull = i == 3;
    // Each hop keeps the newest sample only, so a thread stalled for longer than the source's
    // period (a loaded machine) overwrites one: rare, and then counted as a gap, never hidden.
    const int received = summary["received"].get<int>();
    // The allowance is a twentieth: with 100 samples, at least 95 must arrive.
    EXPECT_GE(received, kSamples - kSamples / 20) << summary;
    // Gaps are counted only between numbers that arrived, so the sum also proves that the first
    // and the last sample came through. 98 received with two missing in the middle gives 98 + 2 =
    // 100, while losing just the last one gives 99 + 0 and fails.
    EXPECT_EQ(received + summary["gaps"].get<int>(), kSamples) << summary;
    EXPECT_EQ(summary["duplicates"], 0) << summary;
    // Left out for the pull sink, which fetches once per cycle whether or not something new is
    // there. For a push connector a repeat would mean that one write was delivered twice.
    if (!pull) {
      EXPECT_EQ(summary["repeats"], 0) << summary;
      EXPECT_EQ(summary["unstamped"], 0) << summary;
    }
    EXPECT_EQ(summary["reordered"], 0) << summary;
    // A maximum above 0 shows that latencies were really taken from the stamps. The next check
    // needs no limit in microseconds, which would depend on the machine: a median can never exceed
    // the 99th percentile.
    EXPECT_GT(summary["latency_us"]["max"].get<long>(), 0) << summary;
    EXPECT_LE(summary["latency_us"]["p50"].get<long>(), summary["latency_us"]["p99"].get<long>()) << summary;
  }
  ASSERT_TRUE(hubProcess.wait(10s));
  EXPECT_EQ(hubProcess.exitCode(), 0) << hubProcess.err();
}

// Waits up to `timeout` for the component's own counters to satisfy `done`.
template <class Done>
bool waitForCounters(RTC::RTObject_ptr component, Done done, std::chrono::milliseconds timeout = 20s) {
  // Polls every 10 ms and gives false when the time is up, so callers wrap it in an assertion.
  return waitFor(
      [&] {
        // A new snapshot by a remote call at each poll. The _var frees it when the poll ends, so
        // the predicate must not keep pointers into it, such as the one that branch() returns.
        RTC::ComponentStats_var stats = component->get_statistics();
        return done(stats.in());
      },
      timeout, 10ms);
}

// The connector of the hub's branch i, as get_statistics or mwctl --json stats gives it.
const RTC::ConnectorStats* branch(const RTC::ComponentStats& stats, int i) {
  // Gives a pointer into the snapshot, valid only as long as that lives, and null when the port is
  // missing or has no connector. Only the first connector is looked at, which is enough here
  // because each branch gets one sink.
  const std::string name = "Vantrel0.OdometryOut" + std::to_string(i);
  for (CORBA::ULong p = 0; p < stats.ports.length(); ++p) {
    if (name == stats.ports[p].name.in() && stats.ports[p].connectors.length() > 0)
      return &stats.ports[p].connectors[0];
  }
  return nullptr;
}

// The same for the JSON document, with the same lifetime and the same null. The document is const,
// and operator[] on a const object requires the key to exist, so each port must have "name" and
// "connectors".
const nlohmann::json* branch(const nlohmann::json& stats, int i) {
  for (const auto& port : stats["ports"]) {
    if (port["name"] == "Vantrel0.OdometryOut" + std::to_string(i) && !port["connectors"].empty())
      return &port["connectors"][0];
  }
  return nullptr;
}

// The line of `text` that contains `key`; "" when none.
std::string lineWith(const std::string& text, const std::string& key) {
  // The first match wins, so the key has to be specific enough for the wanted line. A line that is
  // not found gives "", in which a search for some text fails too, so such a check needs no
  // separate test for the line.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(key) != std::string::npos) return line;
  }
  return "";
}

// The hub's own counters, read by mwctl, against what three sinks counted themselves; the branch to
// a killed sink shows as failing, with why, in stats and in show.
TEST(ToolsCounters, StatsAgreeWithTheSinksAndShowWhyABranchFails) {
  // Together they give the totals that the hub is awaited with: 50 per branch after the source has
  // ended, and 70 on the two live branches after the publishing.
  constexpr int kSamples = 50;
  constexpr int kPublished = 20;
  // A slow source and Flush branches: the hub forwards only the newest sample, so on a loaded machine
  // (sanitizers, parallel tests) a faster stream could lose one and make the totals below a race.
  ToolRoad road({"--rate", "25", "--count", std::to_string(kSamples)}, 3, {"--json"});
  ASSERT_TRUE(road.comeUp());
  Process& hubProcess = *road.hubProcess;
  Process& sourceProcess = *road.sourceProcess;
  // A reference to the road's own handle, so no second CORBA reference is held and this one is
  // valid as long as road is.
  const RTC::RTObject_var& hub = road.hub;
  auto& sinks = road.sinks;
  const int hubPort = road.hubPort;
  const std::string hubAddress = road.hubAddress();
  const std::string sourceAddress = road.sourceAddress();
  auto sinkAddress = [&](int i) { return road.sinkAddress(i); };
  auto ok = [](const Result& r) { return r.exitCode == 0 ? std::string() : r.err; };
  // BranchNum stays at its default of 4. Three branches get a sink and OdometryOut3 stays without
  // a connector, so the loops below end at 3 or 2 and do not ask for it.
  ASSERT_EQ(ok(mwctl({"activate", hubAddress})), "");
  ASSERT_EQ(ok(mwctl({"connect", sourceAddress + ".OdometryOut", hubAddress + ".OdometryIn", "--subscription",
                      "flush"})),
            "");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ok(mwctl({"connect", hubAddress + ".OdometryOut" + std::to_string(i),
                        sinkAddress(i) + ".OdometryIn", "--subscription", "flush"})),
              "");
  }
  ASSERT_EQ(ok(mwctl({"activate", sourceAddress})), "");
  ASSERT_TRUE(sourceProcess.wait(60s)) << "the source did not finish";
  // The end of the source tells that it has sent everything, not that the hub has passed it on.
  // Killing the sink before every branch stands at 50 would mix lost samples of the first part
  // with the failures that are wanted.
  ASSERT_TRUE(waitForCounters(hub.in(), [&](const RTC::ComponentStats& s) {
    for (int i = 0; i < 3; ++i) {
      // The null test comes first: a connector that does not show in the snapshot counts as not
      // ready and is not dereferenced.
      if (branch(s, i) == nullptr || branch(s, i)->sent < static_cast<unsigned>(kSamples)) return false;
    }
    return true;
  }));

  // Sink 2 dies; the next samples reach the others and fail on its branch.
  ASSERT_TRUE(sinks[2]->signal(SIGKILL));
  // SIGKILL leaves the sink no chance to disconnect, so the hub keeps a connector whose peer is
  // gone. Waiting for the end makes sure that the following samples meet a dead process.
  ASSERT_TRUE(sinks[2]->wait(10s));
  // The source has ended, so new samples are written straight into the hub's in-port. They take
  // the same branches, at the same low rate.
  ASSERT_EQ(ok(mwctl({"pub", hubAddress + ".OdometryIn", "--rate", "25", "--count",
                      std::to_string(kPublished), "1", "2", "3"})),
            "");
  // Both conditions have to hold in one snapshot: the live branches may reach 70 while the call to
  // the dead sink is still failing, or the other way round.
  ASSERT_TRUE(waitForCounters(hub.in(), [&](const RTC::ComponentStats& s) {
    for (int i = 0; i < 2; ++i) {
      if (branch(s, i)->sent < static_cast<unsigned>(kSamples + kPublished)) return false;
    }
    return branch(s, 2)->health.state == RTC::CONNECTOR_FAILING;
  }));

  const Result json = mwctl({"--json", "stats", hubAddress, "--once"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto counters = nlohmann::json::parse(json.out);
  std::vector<unsigned long> sent;
  // Keeps what the hub counted for the two live branches, to be compared at the end with what
  // their sinks say they received.
  for (int i = 0; i < 2; ++i) {
    const nlohmann::json* c = branch(counters, i);
    ASSERT_NE(c, nullptr) << counters;
    EXPECT_NE((*c)["health"]["state"], "failing") << *c;
    sent.push_back((*c)["sent"].get<unsigned long>());
  }
  const nlohmann::json* dead = branch(counters, 2);
  ASSERT_NE(dead, nullptr) << counters;
  const auto& health = (*dead)["health"];
  EXPECT_EQ(health["state"], "failing") << *dead;
  // Either is right. In CORBA, TRANSIENT is what a client gets when it cannot connect and
  // COMM_FAILURE when an open connection breaks, and which one was last depends on when the
  // process died. For the same reason the two counters are added up further down.
  EXPECT_TRUE(health["last_error"] == "transient" || health["last_error"] == "comm_failure") << *dead;
  const std::string reason = health["reason"].get<std::string>();
  EXPECT_TRUE(reason.rfind("TRANSIENT", 0) == 0 || reason.rfind("COMM_FAILURE", 0) == 0) << reason;
  EXPECT_GE(health["consecutive_failures"].get<int>(), 1) << *dead;
  EXPECT_GE((*dead)["failed"]["transient"].get<int>() + (*dead)["failed"]["comm_failure"].get<int>(), 1)
      << *dead;

  // The same, for people: live reports, and one health line per connector in show.
  const Result live = mwctl({"stats", hubAddress, "--count", "2", "--interval", "0.2"});
  ASSERT_EQ(live.exitCode, 0) << live.err;
  EXPECT_NE(live.out.find(", per second over "), std::string::npos) << live.out;
  // The key includes "conn-" because the port's name also begins its row in the table of ports.
  // This picks the row of the connector, where the failure is told.
  EXPECT_NE(lineWith(live.out, "OdometryOut2  conn-").find("  failing since "), std::string::npos)
      << live.out;

  const Result show = mwctl({"show", hubAddress});
  ASSERT_EQ(show.exitCode, 0) << show.err;
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  // The line has to name the pid of the process this test started, the host and the endpoint,
  // which ties the report to this hub and not to another one on the machine.
  EXPECT_NE(show.out.find("  process      " + std::string(host) + ":" + std::to_string(hubProcess.pid()) +
                          " at " + hostPort(hubPort) + "\n"),
            std::string::npos)
      << show.out;
  // A dead sink cannot be asked for the name of its port, so show puts "(unreachable: " where the
  // peer's name would be. That makes it the key to the failing line.
  const std::string failing = lineWith(show.out, "Push Flush  -> (unreachable: ");
  EXPECT_NE(failing.find("  failing since "), std::string::npos) << show.out;
  EXPECT_NE(failing.find(" calls): "), std::string::npos) << show.out;
  // The counterpart: the first line that names a living sink must not carry the failure of the
  // other branch.
  EXPECT_EQ(lineWith(show.out, "-> OdomSink0.OdometryIn").find("failing"), std::string::npos) << show.out;

  // A push connector is counted by its out-port: the sink's show asks the hub.
  const Result sinkShow = mwctl({"--json", "show", sinkAddress(0)});
  ASSERT_EQ(sinkShow.exitCode, 0) << sinkShow.err;
  const auto sinkDoc = nlohmann::json::parse(sinkShow.out);
  // The sink has been given one connector, from its branch of the hub, so the first entry of its
  // first port is the one meant.
  const auto& incoming = sinkDoc["ports"][0]["connectors"][0];
  EXPECT_EQ(incoming["counted_by"], "Vantrel0") << sinkDoc;
  EXPECT_NE(incoming["health"]["state"], "failing") << sinkDoc;

  // Ends at 2 because the third sink was killed and can print no summary.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("branch " + std::to_string(i));
    EXPECT_EQ(ok(mwctl({"exit", sinkAddress(i)})), "");
    ASSERT_TRUE(sinks[i]->wait(10s));
    const auto summary = nlohmann::json::parse(sinks[i]->out());
    // Exact equality is possible because nothing was sent after the hub's counters were read: the
    // source had ended and the pub command had returned.
    EXPECT_EQ(summary["received"].get<unsigned long>(), sent[i]) << summary;
  }
  EXPECT_EQ(ok(mwctl({"exit", hubAddress})), "");
  ASSERT_TRUE(hubProcess.wait(10s));
}

// A live view given one address where nothing runs yet starts with what answers, shows the missing
// one as unreachable, and takes it in once it answers, with no restart.
TEST(ToolsTop, StartsWithATargetDownAndTakesItInOnceItAnswers) {
  // No sinks: the sink that matters is started later, by the test itself.
  ToolRoad road({"--rate", "100"}, 0, {});
  ASSERT_TRUE(road.comeUp());
  // Free when asked for. It is given to top first and to the sink afterwards, and in between
  // nothing answers on it.
  const int latePort = freeLoopbackPort();
  Process top(MWCTL_PATH, {"--json", "top", hostPort(road.hubPort), hostPort(latePort), "--interval", "0.2"});
  // The start of the JSON member with the address as its key. The reason is cut after "cannot
  // reach ", so the rest of its wording does not matter.
  const std::string missing = R"("unreachable":{")" + hostPort(latePort) + R"(":"cannot reach )";
  ASSERT_TRUE(top.waitForOutput(missing, 30s)) << top.out() << top.err();
  // With no target that answers, top ends with an error, as a row of the command table shows. Here
  // the hub answers, so the missing address must not end it.
  ASSERT_TRUE(top.running()) << top.err();

  Process late(ODOM_SINK_PATH, {"--port", std::to_string(latePort)});
  // Found: a table whose unreachable list is empty again.
  EXPECT_TRUE(top.waitForOutput(R"("unreachable":{}})", 30s)) << top.out() << top.err() << late.err();
  // SIGINT is the ordinary way to end a live view, so status 0 is expected, not 130.
  ASSERT_TRUE(top.signal(SIGINT));
  ASSERT_TRUE(top.wait(15s));
  EXPECT_EQ(top.exitCode(), 0) << top.err();
  // The sink was only needed to answer, so its end is awaited but its exit status is not checked.
  late.signal(SIGTERM);
  EXPECT_TRUE(late.wait(15s));
}

// Components that share a process name it and each other; list shows which process each runs in.
TEST(ToolsProcess, ShowNamesTheComponentsThatShareItsProcess) {
  const std::string module = buildDir() + "/tests/system/libvantrel_sdk_test_module.so";
  // The module is built by a target of its own. In a partial build it may not exist, and the test
  // is then skipped and not failed.
  if (!std::filesystem::exists(module)) GTEST_SKIP() << "needs " << module << " (built with every target)";
  const int port = freeLoopbackPort();
  // The same module and function are named twice, separated by a comma. Each entry makes one
  // component, so the process holds Relay0 and Relay1 beside Vantrel0.
  const std::string relays = module + ":vantrelTestRelayInit," + module + ":vantrelTestRelayInit";
  Process process(VANTREL_PATH,
                  {"--set", "orb.endpoint=giop:tcp:" + hostPort(port), "--set", "manager.modules=" + relays});
  // Relay1 comes from the second entry. Once it answers, the commands below may ask for Relay0 and
  // Vantrel0 without another wait.
  RTC::RTObject_var last = waitForComponent(port, "Relay1", process);
  ASSERT_FALSE(CORBA::is_nil(last)) << process.err();
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  const std::string name = std::string(host) + ":" + std::to_string(process.pid());
  const std::string at = hostPort(port);

  const Result relay = mwctl({"show", at + "/Relay0"});
  EXPECT_EQ(relay.exitCode, 0) << relay.err;
  // A component is not listed among those it shares with: Relay0 names Vantrel0 and Relay1, and
  // below Vantrel0 names the two relays.
  EXPECT_NE(relay.out.find("  process      " + name + " at " + at + " (shared with Vantrel0, Relay1)\n"),
            std::string::npos)
      << relay.out;
  const Result hubJson = mwctl({"--json", "show", at + "/Vantrel0", "--type", "Relay"});
  ASSERT_EQ(hubJson.exitCode, 0) << hubJson.err;
  const auto doc = nlohmann::json::parse(hubJson.out);
  EXPECT_EQ(doc["process"], name);
  EXPECT_EQ(doc["endpoint"], at);
  EXPECT_EQ(doc["shared_with"], nlohmann::json::array({"Relay0", "Relay1"}));
  // The type is given in addition and is no filter: the loop expects Vantrel0 in this list as well
  // as the relays.
  const Result list = mwctl({"list", at, "--type", "Relay"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  for (const char* instance : {"Vantrel0", "Relay0", "Relay1"}) {
    // The space behind the instance ends the address, so Relay1 could not be found in the line of
    // a Relay10.
    EXPECT_NE(lineWith(list.out, at + "/" + instance + " ").find("  " + name), std::string::npos) << list.out;
  }
  // One exit is enough for all three: the whole process has to end after the request to Vantrel0.
  EXPECT_EQ(mwctl({"exit", at + "/Vantrel0"}).exitCode, 0);
  ASSERT_TRUE(process.wait(10s));
}

// Components bound in a naming service are listed and addressed by their path, as list prints it.
TEST(ToolsNaming, ListAndAddressComponentsThroughTheNamingService) {
  const int namingPort = freeLoopbackPort();
  const int hubPort = freeLoopbackPort();
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the six X.
  char dirTemplate[] = "/tmp/vantrel-tools-naming-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::string dataDir = dirTemplate;
  // Removes the directory on every way out, also when an assertion returns early. It is declared
  // before the Process of the naming service and therefore destroyed after it, so the directory is
  // not taken away under a process that still writes its log there.
  struct RemoveOnExit {
    std::string dir;
    ~RemoveOnExit() { std::filesystem::remove_all(dir); }
  } removeDataDir{dataDir};
  // The port is given twice: -start sets it for a first run with a new log, which the empty
  // directory allows, and the endpoint keeps the service on the loopback address.
  Process names(OMNINAMES_PATH, {"-start", std::to_string(namingPort), "-datadir", dataDir, "-ORBendPoint",
                                 "giop:tcp:" + hostPort(namingPort)});
  // The hub is started only after this line has appeared, so that the service is ready when the
  // hub registers its name.
  ASSERT_TRUE(names.waitForOutput("Checkpointing completed", 10s, true) ||
              names.waitForOutput("Checkpointing completed", 1s))
      << names.err();
  Process hubProcess(VANTREL_PATH, {"--set", "orb.endpoint=giop:tcp:" + hostPort(hubPort), "--set",
                                    "naming.service=corbaloc::" + hostPort(namingPort) + "/NameService"});
  // Asks the hub at its own port and not through the naming service, so a failure here is one of
  // the hub and not of the lookup that this test is about.
  RTC::RTObject_var hub = waitForComponent(hubPort, "Vantrel0", hubProcess);
  ASSERT_FALSE(CORBA::is_nil(hub)) << hubProcess.err();

  const std::string naming = hostPort(namingPort);
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  const Result list = mwctl({"--naming", naming, "list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find(std::string(host) + "/Vantrel0  Vantrel  INACTIVE"), std::string::npos) << list.out;
  // The short name is enough as long as it is bound under one host only. The same name is refused
  // further down, once a second binding exists.
  const Result byName = mwctl({"--naming", naming, "config", "get", "Vantrel0", "BranchNum"});
  EXPECT_EQ(byName.exitCode, 0) << byName.err;
  EXPECT_EQ(byName.out, "4\n");
  const Result unknown = mwctl({"--naming", naming, "show", "nohost/Vantrel0"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err, "mwctl: no component nohost/Vantrel0 in the naming service at " + naming + "\n");

  // A host whose name has a dot, as a machine's full name does: list prints the path escaped, as
  // string names need it, and the printed path resolves.
  {
    // Binds the second path by hand, with the kinds "host_cxt" for the host and "rtc" for the
    // component. The _var variables release their references at the end of the block, while the
    // bindings stay in the service.
    CORBA::Object_var object =
        OrbEnvironment::orb()->string_to_object(("corbaloc::" + naming + "/NameService").c_str());
    CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(object.in());
    CosNaming::Name context;
    context.length(1);
    context[0].id = "robot1.lan";
    context[0].kind = "host_cxt";
    // Would throw if the context existed. The service began with an empty directory and only the
    // hub has written to it, under this machine's name.
    CosNaming::NamingContext_var dotted = root->bind_new_context(context);
    CosNaming::Name entry;
    entry.length(1);
    entry[0].id = "Vantrel0";
    entry[0].kind = "rtc";
    // The same object under a second path: both names lead to one hub, which is why the value read
    // through the new path must be 4 again.
    dotted->bind(entry, hub.in());
  }
  const Result dottedList = mwctl({"--naming", naming, "list"});
  EXPECT_EQ(dottedList.exitCode, 0) << dottedList.err;
  // The C++ text "\\." is a single backslash and a dot. In a CORBA string name a bare dot
  // separates id and kind, so robot1.lan would be read as id "robot1" with kind "lan" and would
  // not be found.
  EXPECT_NE(dottedList.out.find("robot1\\.lan/Vantrel0  Vantrel  INACTIVE"), std::string::npos)
      << dottedList.out;
  const Result dotted = mwctl({"--naming", naming, "config", "get", "robot1\\.lan/Vantrel0", "BranchNum"});
  EXPECT_EQ(dotted.exitCode, 0) << dotted.err;
  EXPECT_EQ(dotted.out, "4\n");
  // Two hosts now have a Vantrel0. mwctl must not pick one of them but fail and print the full
  // paths to choose from, in the escaped form that it accepts.
  const Result ambiguous = mwctl({"--naming", naming, "show", "Vantrel0"});
  EXPECT_EQ(ambiguous.exitCode, 1);
  EXPECT_NE(ambiguous.err.find("Vantrel0 is bound under several hosts ("), std::string::npos)
      << ambiguous.err;
  EXPECT_NE(ambiguous.err.find("robot1\\.lan/Vantrel0"), std::string::npos) << ambiguous.err;
  // Needs the full path, because the bare name is ambiguous by now.
  const Result exit = mwctl({"--naming", naming, "exit", std::string(host) + "/Vantrel0"});
  EXPECT_EQ(exit.exitCode, 0) << exit.err;
  ASSERT_TRUE(hubProcess.wait(10s));
  EXPECT_EQ(hubProcess.exitCode(), 0) << hubProcess.err();

  names.signal(SIGTERM);
  names.wait(10s);
}

// doctor against a system that goes wrong one step at a time: each row a step, then the lines the
// doctor must print (and its status: 0 only when it found nothing).
TEST(ToolsDoctor, FindsEachProblemWithWhatToDoAndIsQuietWhenThereIsNone) {
  const int hubPort = freeLoopbackPort();
  const int sinkPort = freeLoopbackPort();
  const int deadPort = freeLoopbackPort();
  // The doctor rightly reports a context that misses one deadline in twenty. At the default 1000 Hz
  // a busy machine makes that happen to a healthy process; a 50 ms period keeps "healthy" healthy
  // without a quiet machine.
  const std::string slowContext = "ec.rate=20";
  // A low connector bound, so that the test fills a port's places with a few connects.
  Process hubProcess(VANTREL_PATH, {"--set", "orb.endpoint=giop:tcp:" + hostPort(hubPort), "--set",
                                    slowContext, "--set", "port.max_connectors=3"});
  // Held by a pointer because a later step replaces the process by a new one on the same port. The
  // hub stays the same throughout and needs none.
  auto sinkProcess = std::make_unique<Process>(
      ODOM_SINK_PATH, std::vector<std::string>{"--port", std::to_string(sinkPort), "--set", slowContext});
  RTC::RTObject_var hub = waitForComponent(hubPort, "Vantrel0", hubProcess);
  ASSERT_FALSE(CORBA::is_nil(hub)) << hubProcess.err();
  RTC::RTObject_var sink = waitForComponent(sinkPort, "OdomSink0", *sinkProcess);
  ASSERT_FALSE(CORBA::is_nil(sink)) << sinkProcess->err();
  const std::string hubAddress = hostPort(hubPort) + "/Vantrel0";
  const std::string sinkIn = hostPort(sinkPort) + "/OdomSink0.OdometryIn";
  auto ok = [](const Result& r) { return r.exitCode == 0 ? std::string() : r.err; };
  ASSERT_EQ(ok(mwctl({"activate", hubAddress})), "");
  // The one connector of the healthy state. The hub's in-port stays empty here, so that its three
  // places are free for the step that fills them.
  ASSERT_EQ(ok(mwctl({"connect", hubAddress + ".OdometryOut0", sinkIn})), "");

  // The steps add up: act changes the system that the earlier steps left, then doctor runs on the
  // targets, and each line must be part of its output. Further findings may be printed as well, so
  // a step lists only what it is about.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> targets;
    int exitCode;
    std::vector<std::string> lines;
  };
  const std::string hubHP = hostPort(hubPort), sinkHP = hostPort(sinkPort), deadHP = hostPort(deadPort);
  // The lambdas run later, in the loop, but the expected lines are put together here, so the
  // addresses they contain must exist before this array. Since the lambdas capture by reference,
  // they see the current sinkProcess and not the one of this moment.
  const Step steps[] = {
      {"healthy", [] {}, {hubHP, sinkHP}, 0, {"no problems found in 2 components\n"}},
      {"a second reader on one out-port",
       [&] {
         ASSERT_EQ(ok(mwctl({"connect", hubAddress + ".OdometryOut0", sinkIn, "--pull"})), "");
       },
       {hubHP, sinkHP},
       1,
       {hubAddress +
        ".OdometryOut0 has 1 push and 1 pull connectors: they share the port's newest sample, so "
        "each misses samples another took -> give each reader its own out-port"}},
      {"every connector place of the in-port taken, by connectors that name no peer port",
       [&] {
         // Uses the port's own interface, because mwctl connect asks for two ports. A profile with
         // the in-port alone gives a connector whose other end nobody can look up, so doctor can
         // name its holder only by the address of the client.
         RTC::Port_var in = findPort(hub.in(), "OdometryIn");
         ASSERT_FALSE(CORBA::is_nil(in));
         // Three is the bound the hub was started with. All three must be accepted, since the port
         // is full only after the last.
         for (int i = 0; i < 3; ++i) {
           RTC::ConnectorProfile profile;
           profile.name = "squatter";
           profile.connector_id = "";
           profile.ports.length(1);
           // The sequence element takes over the reference it is given and releases it later, so
           // it gets a duplicate and the _var keeps its own.
           profile.ports[0] = RTC::Port::_duplicate(in.in());
           NVUtil::appendString(profile.properties, "dataport.interface_type", "CORBA_Any");
           NVUtil::appendString(profile.properties, "dataport.dataflow_type", "Push");
           ASSERT_EQ(in->connect(profile), RTC::RTC_OK);
         }
       },
       {hubHP},
       1,
       {hubAddress +
            ".OdometryIn holds 3 connectors, its bound (port.max_connectors): every new connect is refused; "
            "held by a client at giop:tcp:127.0.0.1:",
        " (3) -> stop a holder you do not know or mwctl disconnect " + hubAddress + ".OdometryIn --id ID"}},
      {"an address where nothing runs",
       [] {},
       {deadHP},
       1,
       {deadHP + " is unreachable: cannot reach " + deadHP + " (is the process running?) -> start it"}},
      {"the sink gone",
       [&] {
         ASSERT_EQ(ok(mwctl({"exit", hostPort(sinkPort) + "/OdomSink0"})), "");
         // The port must be free again, because the next step starts a new sink on the same one.
         ASSERT_TRUE(sinkProcess->wait(10s));
       },
       {hubHP},
       1,
       {hubAddress + ".OdometryOut0 (Push New conn-", "its peer is unreachable: ",
        "-> restart the peer, or mwctl disconnect " + hubAddress + ".OdometryOut0 --id conn-"}},
      {"the sink started again on its endpoint: the hub's connector reaches it, the sink lists none",
       [&] {
         // The same port gives the new sink the address that the hub's connector still holds. The
         // hub therefore reaches a process that knows nothing of the connector, which is the state
         // doctor has to tell from a peer that is gone.
         sinkProcess = std::make_unique<Process>(
             ODOM_SINK_PATH,
             std::vector<std::string>{"--port", std::to_string(sinkPort), "--set", slowContext});
         // The returned reference is put into a temporary _var, which releases it once the check
         // is done.
         ASSERT_FALSE(CORBA::is_nil(RTC::RTObject_var(waitForComponent(sinkPort, "OdomSink0", *sinkProcess))))
             << sinkProcess->err();
       },
       {hubHP, sinkHP},
       1,
       {hubAddress + ".OdometryOut0 (Push New conn-",
        "is not listed by its peer OdomSink0.OdometryIn (the peer's process started again and lost its end); "
        "samples still go through it -> mwctl disconnect " +
            hubAddress + ".OdometryOut0 --id conn-",
        // The sink's pull connector went with its process: the hub's half serves nobody.
        hubAddress + ".OdometryOut0 (Pull conn-",
        "is not listed by its peer OdomSink0.OdometryIn (the peer's process started again and lost its end); "
        "nothing goes through it any more -> mwctl disconnect " +
            hubAddress + ".OdometryOut0 --id conn-"}},
      {"the hub in ERROR",
       [&] {
         // Clears the findings of the earlier steps, the three connectors on the in-port among
         // them, so that ERROR is the only problem left. The JSON check after the loop relies on
         // that.
         ASSERT_EQ(ok(mwctl({"disconnect", hubAddress + ".OdometryOut0", "--all"})), "");
         ASSERT_EQ(ok(mwctl({"disconnect", hubAddress + ".OdometryIn", "--all"})), "");
         ASSERT_EQ(ok(mwctl({"deactivate", hubAddress})), "");
         // Setting -1 succeeds, with a warning only. It is the activation after it that fails and
         // takes the hub into ERROR, and that needs the deactivation before, since activate works
         // from INACTIVE.
         ASSERT_EQ(ok(mwctl({"config", "set", hubAddress, "BranchNum", "-1"})), "");
         ASSERT_EQ(mwctl({"activate", hubAddress}).exitCode, 1);
       },
       {hubHP},
       1,
       {hubAddress + " is in ERROR: ", "-> fix the cause, then mwctl reset " + hubAddress}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // An ASSERT inside act leaves only the lambda, so doctor still runs on whatever state was
    // reached. The trace shows which step the failures belong to.
    step.act();
    std::vector<std::string> args = {"doctor"};
    args.insert(args.end(), step.targets.begin(), step.targets.end());
    const Result r = mwctl(args);
    EXPECT_EQ(r.exitCode, step.exitCode) << r.out << r.err;
    for (const auto& line : step.lines)
      EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << r.out;
  }
  const Result json = mwctl({"--json", "doctor", hubHP});
  EXPECT_EQ(json.exitCode, 1);
  const auto doc = nlohmann::json::parse(json.out);
  // The loop only looks for expected lines. This count is what shows that doctor adds no finding
  // of its own to a hub with a single problem.
  ASSERT_EQ(doc["findings"].size(), 1u) << doc;
  EXPECT_EQ(doc["findings"][0]["subject"], hubAddress);

  // A component in ERROR still has to accept exit; no reset comes before it.
  EXPECT_EQ(ok(mwctl({"exit", hubAddress})), "");
  ASSERT_TRUE(hubProcess.wait(10s));
}

}  // namespace
}  // namespace vantrel_test
