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

// What a start writes on standard error. Whatever made the creation fail, and whatever the
// configuration gave to warn about on the way, the user sees the one line and the abort (a name held
// in the naming service is another such path: ComponentDirectory tests); the warnings about a hub
// that is made are written.
TEST_F(VantrelProcess, CreationFailureWritesTheLineAndAborts) {
  struct Row {
    std::vector<std::string> sets;
    bool created;
    std::string err;
  };
  const std::string refused =
      "vantrel: Vantrel0: configuration BranchNum: \"abc\" is not a valid value; it is back at its default "
      "\"4\"\n";
  const std::vector<Row> rows = {
      {{"Vantrel.ec.kind=sometimes"}, false, "Component create failed.\n"},
      {{"Vantrel0.conf.default.BranchNum=abc", "Vantrel.component.max_ports=x", "Vantrel.ec.kind=sometimes"},
       false,
       "Component create failed.\n"},
      {{"Vantrel0.conf.default.BranchNum=abc"}, true, refused},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sets.front());
    std::vector<std::string> args;
    for (const auto& set : row.sets) args.insert(args.end(), {"--set", set});
    auto process = start(args);
    if (row.created) {
      RTC::RTObject_var hub = waitForComponent(port, "Vantrel0", *process);
      ASSERT_FALSE(CORBA::is_nil(hub)) << process->err();
      hub->exit();
      ASSERT_TRUE(process->wait(10s));
      EXPECT_EQ(process->exitCode(), 0);
    } else {
      ASSERT_TRUE(process->wait(10s));
      EXPECT_EQ(process->termSignal(), SIGABRT);
    }
    EXPECT_EQ(process->err(), row.err);
    EXPECT_EQ(process->out(), "");
  }
}

}  // namespace
}  // namespace vantrel_test
