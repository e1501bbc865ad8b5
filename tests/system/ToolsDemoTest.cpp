// scripts/demo as a user runs it, against this build: ends with status 0, a live table in which the
// hub's counters saw every branch deliver (the pull branch through its sink), and a summary in which
// every branch received samples.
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

  // The newest live row of each branch: branch, flow, served, sent, ...
  std::map<int, std::string> flows;
  std::map<int, long> served, sent;
  std::istringstream table(out.substr(0, summary));
  for (std::string line; std::getline(table, line);) {
    std::istringstream row(line);
    int branch = -1;
    std::string flow;
    long servedCount = -1, sentCount = -1;
    if (!(row >> branch >> flow >> servedCount >> sentCount) || (flow != "push" && flow != "pull")) continue;
    flows[branch] = flow;
    served[branch] = servedCount;
    sent[branch] = sentCount;
  }
  ASSERT_EQ(flows.size(), 4u) << out;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(flows[i], i == 3 ? "pull" : "push") << i;
    EXPECT_GT(sent[i], 0) << i << "\n" << out;
  }
  EXPECT_GT(served[3], 0) << out;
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
  EXPECT_NE(out.find("t=3s"), std::string::npos) << out;
}

}  // namespace
}  // namespace vantrel_test
