#include <gtest/gtest.h>

#include <signal.h>

#include "support/OrbEnvironment.h"
#include "support/Process.h"
#include "support/RemoteComponent.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

class VantrelProcess : public ::testing::Test {
 protected:
  int port = freeLoopbackPort();
  std::unique_ptr<Process> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--set", "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(VANTREL_PATH, args);
  }
};

TEST_F(VantrelProcess, EachRemoteActivationPrintsExactlyTheCountAndExitEndsWithZero) {
  auto process = start();
  RTC::RTObject_var hub = waitForComponent(port, "Vantrel0", *process);
  ASSERT_FALSE(CORBA::is_nil(hub)) << process->err();
  for (int cycle = 0; cycle < 5; ++cycle) {
    ASSERT_EQ(hub->activate(), RTC::RTC_OK) << cycle;
    ASSERT_EQ(hub->deactivate(), RTC::RTC_OK) << cycle;
  }
  hub->exit();
  ASSERT_TRUE(process->wait(10s));
  EXPECT_EQ(process->exitCode(), 0) << process->err();
  EXPECT_EQ(process->out(), "Num=4\nNum=4\nNum=4\nNum=4\nNum=4\n");
  EXPECT_EQ(process->err(), "");
}

TEST_F(VantrelProcess, ArgumentsReachTheManagerInOrder) {
  // The later --set wins; the instance key overrides the profile's default.
  auto process = start({"--set", "Vantrel0.conf.default.BranchNum=2", "--set",
                        "Vantrel0.conf.default.BranchNum=3", "--set", "manager.activate_on_start=true"});
  ASSERT_TRUE(process->waitForOutput("Num=", 10s)) << process->err();
  ASSERT_TRUE(process->signal(SIGTERM));
  ASSERT_TRUE(process->wait(10s));
  EXPECT_EQ(process->exitCode(), 0) << process->err();
  EXPECT_EQ(process->out(), "Num=3\n");
}

TEST_F(VantrelProcess, ProgramNameReachesTheManager) {
  auto process = start({"--help"});
  ASSERT_TRUE(process->wait(10s));
  EXPECT_EQ(process->exitCode(), 0);
  EXPECT_NE(process->out().find(VANTREL_PATH), std::string::npos) << process->out();
}

TEST_F(VantrelProcess, CreationFailureWritesTheLineAndAborts) {
  auto process = start({"--set", "Vantrel.ec.kind=sometimes"});
  ASSERT_TRUE(process->wait(10s));
  EXPECT_EQ(process->termSignal(), SIGABRT);
  const std::string err = process->err();
  EXPECT_EQ(err, "Component create failed.\n");
  EXPECT_EQ(process->out(), "");
}

}  // namespace
}  // namespace vantrel_test
