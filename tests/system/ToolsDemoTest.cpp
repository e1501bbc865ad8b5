// scripts/demo as a user runs it, against this build: ends with status 0, a live table (mwctl top,
// piped: one block per second) in which every branch delivered, the pull branch too, and a summary in
// which every branch received samples. Interrupted as a terminal's Ctrl-C does it (SIGINT to the
// whole process group), it still summarises what arrived and ends with 130.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <sstream>
#include <string>

#include "support/Process.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// The received count of each branch row after "== summary" (a row: the branch's digit, then it).
std::map<int, long> summaryReceived(const std::string& out) {
  std::map<int, long> received;
  const auto summary = out.find("== summary");
  if (summary == std::string::npos) return received;
  std::istringstream lines(out.substr(summary));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream row(line);
    std::string branch;
    long count = -1;
    if (!(row >> branch >> count) || branch.size() != 1 ||
        !std::isdigit(static_cast<unsigned char>(branch[0])))
      continue;
    received[branch[0] - '0'] = count;
  }
  return received;
}

TEST(Demo, ShortRunEndsCleanlyAndEveryBranchReceived) {
  Process demo("/bin/bash", {DEMO_SCRIPT, "--duration", "3", "--pull", "3", "--build-dir", buildDir()});
  ASSERT_TRUE(demo.wait(90s)) << demo.out() << demo.err();
  EXPECT_EQ(demo.exitCode(), 0) << demo.out() << demo.err();

  const std::string out = demo.out();
  const auto summary = out.find("== summary");
  ASSERT_NE(summary, std::string::npos) << out;

  // The newest row of each branch: FROM TO KIND SENT/S RECV/S LOST LOST% CALL_P50_US CALL_P99_US SENT ...
  std::map<int, std::string> kinds;
  std::map<int, double> sentPerSecond;
  std::map<int, long> sent;
  int blocks = 0;
  std::istringstream table(out.substr(0, summary));
  const std::string branchPrefix = "Vantrel0.OdometryOut";
  for (std::string line; std::getline(table, line);) {
    if (line.rfind("mwctl top ", 0) == 0) ++blocks;
    std::istringstream row(line);
    std::string from, to, kind, received, lost, lostPercent, p50, p99;
    double perSecond = -1;
    long total = -1;
    if (!(row >> from >> to >> kind >> perSecond >> received >> lost >> lostPercent >> p50 >> p99 >> total) ||
        from.rfind(branchPrefix, 0) != 0)
      continue;
    const int branch = std::stoi(from.substr(branchPrefix.size()));
    kinds[branch] = kind;
    sentPerSecond[branch] = perSecond;
    sent[branch] = total;
  }
  EXPECT_EQ(blocks, 3) << out;
  ASSERT_EQ(kinds.size(), 4u) << out;
  // examples/demo-system.yaml gives each branch its own way of delivery; --pull 3 keeps them.
  const char* const kindOfBranch[] = {"Push/New", "Push/Flush", "Push/Periodic", "Pull"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(kinds[i], kindOfBranch[i]) << i;
    EXPECT_GT(sentPerSecond[i], 0) << i << "\n" << out;
    EXPECT_GT(sent[i], 0) << i << "\n" << out;
  }
  const auto received = summaryReceived(out);
  EXPECT_EQ(received.size(), 4u) << out;
  for (const auto& [branch, count] : received) EXPECT_GT(count, 0) << branch << "\n" << out;
}

TEST(Demo, HelpIsTheWholeUsageFromItsFirstSentence) {
  Process demo("/bin/bash", {DEMO_SCRIPT, "--help"});
  ASSERT_TRUE(demo.wait(30s)) << demo.err();
  EXPECT_EQ(demo.exitCode(), 0) << demo.err();
  const std::string out = demo.out();
  EXPECT_EQ(out.rfind("The demo: ", 0), 0u) << out;
  for (const char* option : {"--duration S", "--rate HZ", "--pull I", "--build-dir DIR", "130"})
    EXPECT_NE(out.find(option), std::string::npos) << option << "\n" << out;
}

TEST(Demo, CtrlCOnATerminalStillSummarisesAndEndsWith130) {
  // setsid makes the demo the leader of a process group of its own, as a shell's foreground job is:
  // the SIGINT below reaches every process of it, as the terminal's Ctrl-C would.
  Process demo("/usr/bin/setsid", {"/bin/bash", DEMO_SCRIPT, "--duration", "60", "--build-dir", buildDir()});
  ASSERT_TRUE(demo.waitForOutput("mwctl top ", 60s)) << demo.out() << demo.err();
  ASSERT_EQ(::kill(-demo.pid(), SIGINT), 0) << "the demo leads no process group";
  ASSERT_TRUE(demo.wait(60s)) << demo.out() << demo.err();
  EXPECT_EQ(demo.exitCode(), 130) << demo.out() << demo.err();

  const std::string out = demo.out();
  EXPECT_EQ(out.find("source sent ?"), std::string::npos) << out;
  EXPECT_NE(out.find("source sent "), std::string::npos) << out;
  const auto received = summaryReceived(out);
  EXPECT_EQ(received.size(), 4u) << out;
  for (const auto& [branch, count] : received) EXPECT_GT(count, 0) << branch << "\n" << out;
  EXPECT_EQ(demo.err().find("cannot open"), std::string::npos) << demo.err();
}

}  // namespace
}  // namespace vantrel_test
