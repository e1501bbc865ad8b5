// The one child-process class of the launcher, the bench and the tests: how a child's streams are
// wired, what a program that cannot run reports, and that what a child leaves behind (its own
// children, a zombie) goes with it.
#include "tools/common/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "support/WaitFor.h"

namespace vantrel::tools {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

ChildOptions piped() {
  ChildOptions options;
  options.input = ChildStream::pipe();
  options.output = ChildStream::pipe();
  return options;
}

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/vantrel-child-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    for (const char* name : {"/out", "/err", "/left"}) ::unlink((dir_ + name).c_str());
    ::rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(ChildProcessTest, AProgramThatCannotRunIsRefusedWithItsReasonAndReadsAsStatus127) {
  ChildProcess child("/nonexistent/program", {}, piped());
  std::string error;
  EXPECT_FALSE(child.start(error));
  EXPECT_EQ(error, "cannot run /nonexistent/program: No such file or directory");
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.exitCode(), 127);
  EXPECT_EQ(child.howItEnded(), "status 127");
}

TEST_F(ChildProcessTest, StreamsGoWhereTheOptionsSay) {
  std::ofstream(dir_ + "/err") << "before\n";
  ChildOptions options = piped();
  options.errors = ChildStream::appendTo(dir_ + "/err");
  ChildProcess child("/bin/sh", {"-c", "read line; echo \"got $line\"; echo oops >&2; exit 3"}, options);
  std::string error;
  ASSERT_TRUE(child.start(error)) << error;
  ASSERT_TRUE(child.writeLine("ping"));
  std::string line;
  ASSERT_TRUE(child.readLine(line, 20s));
  EXPECT_EQ(line, "got ping");
  ASSERT_TRUE(child.wait(20s));
  EXPECT_EQ(child.exitCode(), 3);
  EXPECT_EQ(child.termSignal(), 0);
  EXPECT_EQ(readFile(dir_ + "/err"), "before\noops\n");

  // A truncated file, and an output pipe handed over: the child's end of it is no longer ours.
  ChildOptions second;
  second.output = ChildStream::file(dir_ + "/err");
  second.errors = ChildStream::pipe();
  ChildProcess other("/bin/sh", {"-c", "echo fresh; echo to-errors >&2"}, second);
  ASSERT_TRUE(other.start(error)) << error;
  const int errors = other.takeErrors();
  ASSERT_GE(errors, 0);
  EXPECT_EQ(other.takeErrors(), -1);
  std::string text;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(errors, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  ::close(errors);
  EXPECT_EQ(text, "to-errors\n");
  ASSERT_TRUE(other.wait(20s));
  EXPECT_EQ(readFile(dir_ + "/err"), "fresh\n");
}

// The launcher's case: a wrapper that does not exec its program. Stopping the wrapper stops the
// program too; a wrapper that ends on its own does not leave its program holding the endpoint.
TEST_F(ChildProcessTest, AChildInAGroupOfItsOwnTakesWhatItStartedWithIt) {
  // What the wrapper starts becomes ours to reap, as in the launcher.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Row {
    const char* what;
    const char* script;
    bool stop;
  };
  for (const Row& row : {Row{"stopped", "sleep 600 & echo $!; wait", true},
                         Row{"ending on its own", "sleep 600 & echo $!", false}}) {
    SCOPED_TRACE(row.what);
    ChildOptions options = piped();
    options.ownGroup = true;
    ChildProcess wrapper("/bin/sh", {"-c", row.script}, options);
    std::string error;
    ASSERT_TRUE(wrapper.start(error)) << error;
    std::string line;
    ASSERT_TRUE(wrapper.readLine(line, 20s));
    const pid_t program = static_cast<pid_t>(std::stol(line));
    if (row.stop) {
      wrapper.stop(20s);
      EXPECT_EQ(wrapper.howItEnded(), "signal 15");
    } else {
      ASSERT_TRUE(vantrel_test::waitFor([&] { return !wrapper.running(); }, 20s));
      EXPECT_EQ(wrapper.howItEnded(), "status 0");
    }
    // running() reaps what of the group has ended, so the program leaves no zombie either.
    EXPECT_TRUE(vantrel_test::waitFor([&] { return !wrapper.running() && !wrapper.groupAlive(); }, 20s));
    EXPECT_TRUE(gone(program));
  }
}

TEST_F(ChildProcessTest, TheDestructorLetsAChildLeaveOnItsInputAndKillsAndReapsTheRest) {
  pid_t stubborn = -1;
  {
    ChildOptions options = piped();
    options.leaveGrace = 20s;
    ChildProcess leaving("/bin/sh", {"-c", "read line; echo left > " + dir_ + "/left"}, options);
    ChildProcess sleeping("/bin/sleep", {"600"});
    std::string error;
    ASSERT_TRUE(leaving.start(error)) << error;
    ASSERT_TRUE(sleeping.start(error)) << error;
    stubborn = sleeping.pid();
  }
  EXPECT_EQ(readFile(dir_ + "/left"), "left\n");
  // Killed and reaped: not even a zombie answers to the pid.
  EXPECT_TRUE(gone(stubborn));
}

}  // namespace
}  // namespace vantrel::tools
