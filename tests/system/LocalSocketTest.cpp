// Processes on one host with orb.local_socket: a hub's branches reach a sink through the sink's
// Unix-domain socket, fall back to TCP when that socket cannot be reached, and a killed process's
// socket is cleared when the next one starts. The test's own ORB speaks TCP only, so every
// connection on a socket here is one the processes made between themselves.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "middleware/orb/LocalSocket.h"
#include "support/OrbEnvironment.h"
#include "support/WaitFor.h"
#include "system/ReliabilitySupport.h"
#include "system/SocketDir.h"
#include "system/ToolProcess.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// Connections accepted on the socket at `path`: the kernel lists each with the listener's path.
int connectionsAt(const std::string& path) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  int connected = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, name;
    fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> name;
    if (name == path && state == "03") ++connected;
  }
  return connected;
}

// Failed sends counted by the connectors of the hub's first branch.
unsigned long long failuresOnFirstBranch(RTC::RTObject_ptr hub) {
  unsigned long long failed = 0;
  RTC::ComponentStats_var stats = hub->get_statistics();
  for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
    const RTC::PortStats& port = stats->ports[i];
    if (std::string(port.name.in()).find(".OdometryOut0") == std::string::npos) continue;
    for (CORBA::ULong k = 0; k < port.connectors.length(); ++k) {
      const RTC::ConnectorStats& c = port.connectors[k];
      failed += c.failed.comm_failure + c.failed.transient + c.failed.timeout + c.failed.other;
    }
  }
  return failed;
}

std::vector<std::string> withSets(std::vector<std::string> sets) {
  std::vector<std::string> args;
  for (auto& set : sets) args.insert(args.end(), {"--set", std::move(set)});
  return args;
}

struct PushCase {
  const char* name;
  const char* pushCall;
};

void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

// The hub's first branch connected to the sink's in-port, and the source's reference into the
// hub's in-port.
void wire(HubProcess& hub, ToolProcess& sink, RTC::InPortAny_var& source, const char* pushCall) {
  ASSERT_TRUE(hub.ready()) << hub.process().err();
  ASSERT_TRUE(sink.ready()) << sink.process().err();
  ASSERT_EQ(hub.component()->activate(), RTC::RTC_OK);
  RTC::Port_var in = hub.portNamed("OdometryIn");
  RTC::ConnectorProfile sourceProfile;
  source = openInPort(in.in(), sourceProfile);
  ASSERT_FALSE(CORBA::is_nil(source)) << reasonOf(sourceProfile);
  RTC::Port_var out = hub.portNamed("OdometryOut0");
  RTC::Port_var sinkIn = sink.portNamed("OdometryIn");
  ConnectorRequest request;
  request.pushCall = pushCall;
  RTC::ConnectorProfile branch;
  ASSERT_EQ(connectPorts({out.in(), sinkIn.in()}, request, branch), RTC::RTC_OK) << reasonOf(branch);
}

// Whether a listener accepts connections on the socket at `path`.
bool accepts(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

// The samples take the socket here: neither process offers or takes the shared-memory ring, which
// would carry them instead (that road runs the transport table of its own).
class LocalSocket : public ::testing::TestWithParam<PushCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(hubDir_.path().empty());
    ASSERT_FALSE(sinkDir_.path().empty());
  }
  static std::vector<std::string> socketOnly(std::vector<std::string> sets) {
    sets.push_back("port.shared_memory=off");
    return sets;
  }

  void wire(HubProcess& hub, ToolProcess& sink, RTC::InPortAny_var& source) {
    vantrel_test::wire(hub, sink, source, GetParam().pushCall);
  }

  SocketDir hubDir_;
  SocketDir sinkDir_;
};

TEST_P(LocalSocket, ABranchReachesTheSinkThroughItsSocket) {
  HubProcess hub(socketOnly(hubDir_.sets()));
  ToolProcess sink(ODOM_SINK_PATH, "OdomSink0", withSets(socketOnly(sinkDir_.sets())));
  RTC::InPortAny_var source;
  ASSERT_NO_FATAL_FAILURE(wire(hub, sink, source));
  const std::vector<std::string> sockets = sinkDir_.entries();
  ASSERT_EQ(sockets.size(), 1u) << "one socket for the sink process";

  std::int64_t sequence = 0;
  ASSERT_TRUE(feedUntilReceived(source.in(), sink.component(), 5, 100, sequence)) << hub.process().err();
  EXPECT_GE(connectionsAt(sockets.front()), 1) << "the hub reached the sink over TCP";
  source = RTC::InPortAny::_nil();
  hub.stop();
  EXPECT_TRUE(hubDir_.entries().empty()) << "the hub removes its socket when it ends";
}

TEST_P(LocalSocket, ABranchFallsBackToTcpWhenTheSocketIsGone) {
  HubProcess hub(socketOnly(hubDir_.sets()));
  ToolProcess sink(ODOM_SINK_PATH, "OdomSink0", withSets(socketOnly(sinkDir_.sets())));
  const std::vector<std::string> sockets = sinkDir_.entries();
  ASSERT_EQ(sockets.size(), 1u);
  // As for a peer in another container that shares the host name but not /tmp.
  ASSERT_EQ(::unlink(sockets.front().c_str()), 0);
  RTC::InPortAny_var source;
  ASSERT_NO_FATAL_FAILURE(wire(hub, sink, source));

  std::int64_t sequence = 0;
  ASSERT_TRUE(feedUntilReceived(source.in(), sink.component(), 5, 100, sequence)) << hub.process().err();
  // The ORB moves to the next address within the call: the branch never saw a failure.
  EXPECT_EQ(failuresOnFirstBranch(hub.component()), 0u);
  source = RTC::InPortAny::_nil();
  hub.stop();
}

INSTANTIATE_TEST_SUITE_P(Connectors, LocalSocket,
                         ::testing::Values(PushCase{"TwoWay", nullptr}, PushCase{"Oneway", "oneway"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Push connectors that `component`'s in-ports list: only those that go through a shared-memory
// ring, whose reader counts them there too.
std::size_t ringReaders(RTC::RTObject_ptr component) {
  RTC::ComponentStats_var stats = component->get_statistics();
  std::size_t n = 0;
  for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
    if (std::string(stats->ports[i].port_type.in()) != "DataInPort") continue;
    for (CORBA::ULong k = 0; k < stats->ports[i].connectors.length(); ++k) {
      if (std::string(stats->ports[i].connectors[k].dataflow_type.in()) == "Push") ++n;
    }
  }
  return n;
}

// Started with no options at all, processes of one host reach each other over their sockets, in
// the default directory, and the hub's branch to a sink carries its samples through the
// shared-memory ring; a sink that turns the ring off gets them over its socket as before, and a peer
// that speaks TCP only (the test's own ORB, which puts into the hub) is served as before.
TEST(LocalSocketByDefault, ProcessesWithoutOptionsUseTheirSocketsAndTcpPeersStillPut) {
  struct Case {
    const char* name;
    std::vector<std::string> sinkArgs;
    std::size_t ringReaders;
  };
  const Case cases[] = {
      {"no options", {}, 1},
      {"a sink without the ring", {"--set", "port.shared_memory=off"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HubProcess hub;
    ToolProcess sink(ODOM_SINK_PATH, "OdomSink0", c.sinkArgs);
    RTC::InPortAny_var source;
    ASSERT_NO_FATAL_FAILURE(wire(hub, sink, source, nullptr));
    const std::string socket =
        RTC::defaultLocalSocketDir() + "/" + RTC::localSocketName("127.0.0.1", std::to_string(sink.port()));
    ASSERT_TRUE(accepts(socket)) << "the sink published no socket at " << socket;

    std::int64_t sequence = 0;
    ASSERT_TRUE(feedUntilReceived(source.in(), sink.component(), 5, 100, sequence)) << hub.process().err();
    EXPECT_EQ(ringReaders(sink.component()), c.ringReaders);
    EXPECT_GE(connectionsAt(socket), 1) << "the hub reached the sink over TCP";
    EXPECT_EQ(failuresOnFirstBranch(hub.component()), 0u);
    source = RTC::InPortAny::_nil();
    hub.stop();
  }
}

// A socket that is on by default gives way to TCP, with one warning line, where its directory fails
// the checks (one that is asked for ends start-up instead: see below); the process still serves.
TEST(LocalSocketByDefault, AnUnusableDirectoryLeavesTheProcessOnTcp) {
  SocketDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string parent = scratch.path() + "/shared";
  ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(parent.c_str(), 0775), 0);
  ToolProcess sink(ODOM_SINK_PATH, "OdomSink0", withSets({"orb.local_socket_dir=" + parent + "/vantrel"}));
  ASSERT_TRUE(sink.ready()) << sink.process().err();
  const std::string err = sink.process().err();
  EXPECT_NE(err.find("reach this process over TCP only: orb.local_socket_dir"), std::string::npos) << err;
  EXPECT_NE(err.find(parent + " on its path is writable by its group"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

  HubProcess hub;
  RTC::InPortAny_var source;
  ASSERT_NO_FATAL_FAILURE(wire(hub, sink, source, nullptr));
  std::int64_t sequence = 0;
  ASSERT_TRUE(feedUntilReceived(source.in(), sink.component(), 5, 100, sequence)) << hub.process().err();
  source = RTC::InPortAny::_nil();
  hub.stop();
}

// The socket is named after the TCP endpoint, so a process restarted on it publishes the same
// references; the one a killed process leaves is bound over by the next.
TEST(LocalSocketFiles, AKilledProcessLeavesItsSocketAndTheNextOnTheEndpointTakesItOver) {
  SocketDir dir;
  ASSERT_FALSE(dir.path().empty());
  ToolProcess sink(ODOM_SINK_PATH, "OdomSink0", withSets(dir.sets()));
  ASSERT_TRUE(sink.ready()) << sink.process().err();
  const std::vector<std::string> first = dir.entries();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first.front(), dir.path() + "/" + RTC::localSocketName("127.0.0.1", std::to_string(sink.port())));
  CORBA::String_var before = OrbEnvironment::orb()->object_to_string(sink.component());
  sink.restart();  // SIGKILL, then the same command again
  ASSERT_TRUE(sink.ready()) << sink.process().err();
  const std::vector<std::string> second = dir.entries();
  ASSERT_EQ(second, first);
  EXPECT_TRUE(accepts(second.front())) << "the process started again does not listen on it";
  CORBA::String_var after = OrbEnvironment::orb()->object_to_string(sink.component());
  EXPECT_STREQ(before.in(), after.in());
}

// The errno of rename(from, to) made by another user (nobody), the first step of swapping a
// directory; 0 when it succeeded. Root only.
int renameAsNobody(const std::string& from, const std::string& to) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
    ::_exit(::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whoever can write to a parent of the socket directory can rename the directory away and put one
// of theirs, with a socket of the same name, in its place: our peers would then talk to them. A
// process starts only when no one but its user and root can do that.
TEST(LocalSocketFiles, AProcessStartsOnlyWhenNoOtherUserCanSwapItsSocketDirectory) {
  struct Case {
    const char* name;
    mode_t parentMode;
    const char* refusal;  // nullptr: the process starts and binds its socket there
  };
  const Case cases[] = {
      {"writable by all, not sticky", 0777, "is writable by other users (mode 0777, not sticky)"},
      {"writable by its group", 0775, "is writable by its group (mode 0775, not sticky)"},
      {"writable by all and sticky", 01777, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);  // others reach the shared parent
    const std::string parent = scratch.path() + "/shared";
    ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(parent.c_str(), c.parentMode), 0);
    const std::string dir = parent + "/vantrel";
    ToolProcess sink(ODOM_SINK_PATH, "OdomSink0",
                     withSets({"orb.local_socket=true", "orb.local_socket_dir=" + dir}));
    if (c.refusal == nullptr) {
      EXPECT_TRUE(sink.ready()) << sink.process().err();
      struct stat status {};
      EXPECT_EQ(::lstat(dir.c_str(), &status), 0);
      if (::geteuid() == 0) {
        EXPECT_EQ(renameAsNobody(dir, dir + ".away"), EPERM) << "the sticky bit let it go";
      }
      continue;
    }
    EXPECT_FALSE(sink.ready()) << "started with its socket in " << dir;
    ASSERT_TRUE(sink.process().wait(10s));
    EXPECT_NE(sink.process().exitCode(), 0);
    const std::string err = sink.process().err();
    EXPECT_NE(err.find(parent + " on its path " + c.refusal), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    struct stat status {};
    EXPECT_NE(::lstat(dir.c_str(), &status), 0) << "nothing is made under a refused parent";
  }
}

}  // namespace
}  // namespace vantrel_test
