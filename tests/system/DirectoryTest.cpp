// The directory every process serves, the names configuration gives its components, and a name
// that a live component holds in the naming service.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/RemoteComponent.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

std::string at(int port) { return "127.0.0.1:" + std::to_string(port); }

std::string mwctlOut(const std::vector<std::string>& args, int& status) {
  Process process(MWCTL_PATH, args);
  status = process.wait(60s) ? process.exitCode() : -1;
  return process.out() + process.err();
}

// An omniNames of the test's own, on a free port with a data directory that goes with it.
class NamingService {
 public:
  NamingService()
      : port_(freeLoopbackPort()),
        dir_(madeDirectory()),
        process_(OMNINAMES_PATH, {"-start", std::to_string(port_), "-datadir", dir_, "-ORBendPoint",
                                  "giop:tcp:" + at(port_)}) {
    started_ = process_.waitForOutput("Checkpointing completed", 10s, true) ||
               process_.waitForOutput("Checkpointing completed", 1s);
  }
  ~NamingService() {
    process_.signal(SIGTERM);
    process_.wait(10s);
    std::filesystem::remove_all(dir_);
  }
  NamingService(const NamingService&) = delete;
  NamingService& operator=(const NamingService&) = delete;

  bool started() const { return started_; }
  int port() const { return port_; }
  std::string err() const { return process_.err(); }

 private:
  static std::string madeDirectory() {
    char dirTemplate[] = "/tmp/vantrel-directory-naming-XXXXXX";
    return ::mkdtemp(dirTemplate) != nullptr ? dirTemplate : "";
  }

  int port_;
  std::string dir_;
  Process process_;
  bool started_ = false;
};

TEST(ComponentDirectory, ListShowsEveryComponentOfAProcessUnderTheNamesConfigurationGave) {
  const int port = freeLoopbackPort();
  const std::string relay = std::string(TEST_MODULE_PATH) + ":vantrelTestRelayInit";
  Process hub(
      VANTREL_PATH,
      {"--set", "orb.endpoint=giop:tcp:" + at(port), "--set", "manager.modules=" + relay + "," + relay,
       "--set", "manager.instance_name.Vantrel=Hub", "--set", "manager.instance_name.Relay=Left"});
  RTC::RTObject_var last = waitForComponent(port, "Relay1", hub);
  ASSERT_FALSE(CORBA::is_nil(last)) << hub.err();
  int status = 0;
  // No --type: the module's type is nowhere in mwctl, the directory names it.
  const std::string list = mwctlOut({"list", at(port)}, status);
  EXPECT_EQ(status, 0) << list;
  for (const std::string& row :
       {at(port) + "/Hub     Vantrel  INACTIVE", at(port) + "/Left    Relay    INACTIVE",
        at(port) + "/Relay1  Relay    INACTIVE"}) {
    EXPECT_NE(list.find(row), std::string::npos) << row << "\n" << list;
  }
  EXPECT_EQ(list.find("Vantrel0"), std::string::npos) << list;
  EXPECT_EQ(mwctlOut({"config", "get", at(port) + "/Hub", "BranchNum"}, status), "4\n");
  EXPECT_EQ(mwctlOut({"exit", at(port) + "/Hub"}, status), "Hub: exited\n");
  ASSERT_TRUE(hub.wait(20s));
  EXPECT_EQ(hub.exitCode(), 0) << hub.err();
}

TEST(ComponentDirectory, UnusableInstanceNamesAreRefusedAtStartUpInOneLine) {
  struct Row {
    std::string set;
    std::string line;
  };
  const std::vector<Row> rows = {
      {"manager.instance_name=Left.Hub",
       "vantrel: manager.instance_name: \"Left.Hub\" contains '.' (use letters, digits, '_' and '-')\n"},
      {"manager.instance_name=9lives",
       "vantrel: manager.instance_name: \"9lives\" does not start with a letter\n"},
      {"manager.instance_name.Vantrel=a/b",
       "vantrel: manager.instance_name.Vantrel: \"a/b\" contains '/' (use letters, digits, '_' and '-')\n"},
      {"manager.instance_name=Directory",
       "vantrel: manager.instance_name: \"Directory\" is the key of the process's directory\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.set);
    Process hub(VANTREL_PATH, {"--set", "orb.endpoint=giop:tcp:" + at(freeLoopbackPort()), "--set", row.set});
    ASSERT_TRUE(hub.wait(20s));
    EXPECT_EQ(hub.exitCode(), 1);
    EXPECT_EQ(hub.err(), row.line);
  }
}

TEST(ComponentDirectory, ANameALiveComponentHoldsInTheNamingServiceIsRefusedNamingTheHolder) {
  NamingService names;
  ASSERT_TRUE(names.started()) << names.err();
  const int namingPort = names.port();
  const std::string naming = "naming.service=corbaloc::" + at(namingPort) + "/NameService";
  const int firstPort = freeLoopbackPort();
  Process first(ODOM_SINK_PATH, {"--port", std::to_string(firstPort), "--set", naming});
  RTC::RTObject_var holder = waitForComponent(firstPort, "OdomSink0", first);
  ASSERT_FALSE(CORBA::is_nil(holder)) << first.err();

  Process second(ODOM_SINK_PATH, {"--port", std::to_string(freeLoopbackPort()), "--set", naming});
  ASSERT_TRUE(second.wait(30s));
  EXPECT_EQ(second.exitCode(), 1);
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  const std::string line =
      "odom-sink: cannot create OdomSink0: the name is bound in the naming service corbaloc::" +
      at(namingPort) + "/NameService by a live component, OdomSink0 of process " + host + ":" +
      std::to_string(first.pid()) + " at " + at(firstPort) +
      "; stop it or name this one with manager.instance_name\n";
  EXPECT_EQ(second.err().substr(0, second.err().find('\n') + 1), line) << second.err();

  // Under a name of its own it starts beside the holder.
  const int renamedPort = freeLoopbackPort();
  Process renamed(ODOM_SINK_PATH, {"--port", std::to_string(renamedPort), "--set", naming, "--set",
                                   "manager.instance_name=OdomSinkB"});
  RTC::RTObject_var other = waitForComponent(renamedPort, "OdomSinkB", renamed);
  EXPECT_FALSE(CORBA::is_nil(other)) << renamed.err();
  renamed.signal(SIGTERM);
  first.signal(SIGTERM);
  EXPECT_TRUE(renamed.wait(20s));
  EXPECT_TRUE(first.wait(20s));
}

// The hub's user sees exactly "Component create failed." when the name is held; mwctl names the
// holder from the binding: its process in list, its process and endpoint in show.
TEST(ComponentDirectory, AHubWhoseNameIsHeldSaysOnlyThatCreationFailedAndMwctlNamesTheHolder) {
  NamingService names;
  ASSERT_TRUE(names.started()) << names.err();
  const int namingPort = names.port();
  const std::string naming = "naming.service=corbaloc::" + at(namingPort) + "/NameService";
  const int firstPort = freeLoopbackPort();
  Process first(VANTREL_PATH, {"--set", "orb.endpoint=giop:tcp:" + at(firstPort), "--set", naming});
  RTC::RTObject_var holder = waitForComponent(firstPort, "Vantrel0", first);
  ASSERT_FALSE(CORBA::is_nil(holder)) << first.err();

  Process second(VANTREL_PATH, {"--set", "orb.endpoint=giop:tcp:" + at(freeLoopbackPort()), "--set", naming});
  ASSERT_TRUE(second.wait(30s));
  EXPECT_EQ(second.termSignal(), SIGABRT);
  EXPECT_EQ(second.err(), "Component create failed.\n");
  EXPECT_EQ(second.out(), "");

  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  const std::string process = std::string(host) + ":" + std::to_string(first.pid());
  int status = 0;
  const std::string list = mwctlOut({"--naming", at(namingPort), "list"}, status);
  EXPECT_EQ(status, 0) << list;
  EXPECT_NE(list.find(std::string(host) + "/Vantrel0  Vantrel  INACTIVE  " + process), std::string::npos)
      << list;
  const std::string show =
      mwctlOut({"--naming", at(namingPort), "show", std::string(host) + "/Vantrel0"}, status);
  EXPECT_EQ(status, 0) << show;
  EXPECT_NE(show.find("process      " + process + " at " + at(firstPort)), std::string::npos) << show;

  first.signal(SIGTERM);
  EXPECT_TRUE(first.wait(20s));
}

}  // namespace
}  // namespace vantrel_test
