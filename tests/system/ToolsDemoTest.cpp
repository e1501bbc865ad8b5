// scripts/demo as a user runs it, against this build: ends with status 0, a live table (mwctl top,
// piped: one block per second) in which every branch delivered, the pull branch too, and a summary in
// which every branch received samples.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/Process.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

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
  std::istringstream lines(out.substr(summary));
  std::string line;
  int branches = 0;
  while (std::getline(lines, line)) {
    std::istringstream row(line);
    std::string branch;
    long received = -1;
    if (!(row >> branch >> received) || branch.size() != 1 ||
        !std::isdigit(static_cast<unsigned char>(branch[0])))
      continue;
    EXPECT_GT(received, 0) << line;
    ++branches;
  }
  EXPECT_EQ(branches, 4) << out;
}

}  // namespace
}  // namespace vantrel_test
