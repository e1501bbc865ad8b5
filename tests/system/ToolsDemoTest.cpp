// scripts/demo as a user runs it, against this build: ends with status 0 and a summary in which every
// branch received samples.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/Process.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

TEST(Demo, ShortRunEndsCleanlyAndEveryBranchReceived) {
  Process demo("/bin/bash", {DEMO_SCRIPT, "--duration", "3", "--build-dir", buildDir()});
  ASSERT_TRUE(demo.wait(90s)) << demo.out() << demo.err();
  EXPECT_EQ(demo.exitCode(), 0) << demo.out() << demo.err();

  const std::string out = demo.out();
  const auto summary = out.find("== summary");
  ASSERT_NE(summary, std::string::npos) << out;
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
