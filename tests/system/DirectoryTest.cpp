// The directory every process serves, the names configuration gives its components, and a name
// that a live component holds in the naming service.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <omniORB4/Naming.hh>

#include <chrono>

#include <filesystem>
#include <string>
#include <vector>

#include "support/OrbEnvironment.h"
#include "support/Process.h"
#include "support/RemoteComponent.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

std::string at(int port) { return "127.0.0.1:" + std::to_string(port); }

// Waits up to 60 s for the tool to end, and a run that does not end by then gives status -1.
// Standard output comes first and standard error after it, so a comparison with the whole result
// also fails on a stray diagnostic.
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
  // The module is listed twice to get two Relay components. The one configured name, Left, goes to
  // the first; the second appears as Relay1.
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
  // The columns are padded to their longest entry, so the rows depend on each other: Relay1 has 6
  // characters plus 2 spaces, hence Hub is followed by 5 spaces and Left by 4. A longer instance
  // name here changes the spacing in every row.
  for (const std::string& row :
       {at(port) + "/Hub     Vantrel  INACTIVE", at(port) + "/Left    Relay    INACTIVE",
        at(port) + "/Relay1  Relay    INACTIVE"}) {
    EXPECT_NE(list.find(row), std::string::npos) << row << "\n" << list;
  }
  // The configured name replaces the numbered one; it is not listed as a second entry.
  EXPECT_EQ(list.find("Vantrel0"), std::string::npos) << list;
  EXPECT_EQ(mwctlOut({"config", "get", at(port) + "/Hub", "BranchNum"}, status), "4\n");
  // Asking one component to exit ends the whole process, both relays included, which the wait
  // below confirms.
  EXPECT_EQ(mwctlOut({"exit", at(port) + "/Hub"}, status), "Hub: exited\n");
  ASSERT_TRUE(hub.wait(20s));
  EXPECT_EQ(hub.exitCode(), 0) << hub.err();
}

TEST(ComponentDirectory, UnusableInstanceNamesAreRefusedAtStartUpInOneLine) {
  struct Row {
    std::string set;
    std::string line;
  };
  // Each line repeats the key exactly as it was set, with the type suffix where there is one.
  // Digits are allowed inside a name but not in front, hence the separate message for 9lives.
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
    // Compares all of standard error, so a second line of output fails the row.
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

// A loopback port whose connections are taken by the kernel and never answered: every call to it
// waits out the caller's call bound, as a frozen or cut-off host does.
class FrozenEndpoint {
 public:
  FrozenEndpoint() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~FrozenEndpoint() {
    if (fd_ >= 0) ::close(fd_);
  }
  FrozenEndpoint(const FrozenEndpoint&) = delete;
  FrozenEndpoint& operator=(const FrozenEndpoint&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// Binds HOST/INSTANCE (host_cxt, rtc) to `object` in the naming service at `port`.
void bindInNamingService(int port, const std::string& host, const std::string& instance,
                         CORBA::Object_ptr object) {
  CORBA::Object_var root =
      OrbEnvironment::orb()->string_to_object(("corbaloc::" + at(port) + "/NameService").c_str());
  CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(root.in());
  CosNaming::Name hostName;
  hostName.length(1);
  hostName[0].id = host.c_str();
  hostName[0].kind = "host_cxt";
  CosNaming::NamingContext_var hostContext;
  try {
    hostContext = context->bind_new_context(hostName);
  } catch (const CosNaming::NamingContext::AlreadyBound&) {
    CORBA::Object_var found = context->resolve(hostName);
    hostContext = CosNaming::NamingContext::_narrow(found.in());
  }
  CosNaming::Name name;
  name.length(1);
  name[0].id = instance.c_str();
  name[0].kind = "rtc";
  hostContext->rebind(name, object);
}

// A host that stopped answering holds several entries of the naming service: mwctl list asks them
// at once, so the list waits out about one call bound for all of them, not one per entry in turn,
// and still lists the live component beside them.
TEST(ComponentDirectory, ListWaitsOneCallBoundForAFrozenHostsEntriesNotOnePerEntry) {
  NamingService names;
  ASSERT_TRUE(names.started()) << names.err();
  const std::string naming = "naming.service=corbaloc::" + at(names.port()) + "/NameService";
  const int livePort = freeLoopbackPort();
  Process live(ODOM_SINK_PATH, {"--port", std::to_string(livePort), "--set", naming});
  RTC::RTObject_var sink = waitForComponent(livePort, "OdomSink0", live);
  ASSERT_FALSE(CORBA::is_nil(sink)) << live.err();

  FrozenEndpoint frozen;
  ASSERT_GT(frozen.port(), 0);
  constexpr int kEntries = 8;
  constexpr int kBoundMs = 1000;
  for (int i = 0; i < kEntries; ++i) {
    const std::string instance = "Dead" + std::to_string(i);
    CORBA::Object_var object =
        OrbEnvironment::orb()->string_to_object(("corbaloc::" + at(frozen.port()) + "/" + instance).c_str());
    bindInNamingService(names.port(), "frozen", instance, object.in());
  }

  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  const std::string list = mwctlOut(
      {"--naming", at(names.port()), "--timeout-ms", std::to_string(kBoundMs), "--json", "list"}, status);
  const auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_EQ(status, 0) << list;
  for (int i = 0; i < kEntries; ++i) {
    EXPECT_NE(list.find("\"address\":\"frozen/Dead" + std::to_string(i) + "\",\"reason\""), std::string::npos)
        << list;
  }
  EXPECT_NE(list.find("/OdomSink0\",\"instance\":\"OdomSink0\",\"process\""), std::string::npos) << list;
  // One after another they cost kEntries bounds; at once, one (and mwctl's start-up). Half of the
  // sequential cost leaves a busy machine several bounds of slack.
  EXPECT_LT(tookMs, kEntries * kBoundMs / 2) << list;
  live.signal(SIGTERM);
  EXPECT_TRUE(live.wait(20s));
}

}  // namespace
}  // namespace vantrel_test
