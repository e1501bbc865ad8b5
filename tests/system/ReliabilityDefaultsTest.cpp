// Safe by default: without an explicit endpoint the hub listens on 127.0.0.1 only (the bound
// address of its listening socket, read from /proc, not what it says); any other interface is an
// explicit choice and is warned about on standard error.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "support/OrbEnvironment.h"
#include "support/Process.h"
#include "support/RemoteComponent.h"
#include "support/WaitFor.h"
#include "system/ReliabilitySupport.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

constexpr int kDefaultPort = 2810;

bool portIsFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

const char* const kExposureWarning = "reachable from other machines";

TEST(SafeDefaults, WithoutAnEndpointTheHubListensOnLoopbackOnly) {
  if (!portIsFree(kDefaultPort)) GTEST_SKIP() << "port " << kDefaultPort << " is in use on this machine";
  Process hub(VANTREL_PATH, {});
  // Our own process's socket, not whatever answers on the port: another program may have taken it
  // since the check above. Its start-up is awaited first (the port listed, or the process gone).
  const std::string expected = "127.0.0.1:" + std::to_string(kDefaultPort);
  std::vector<std::string> listening;
  waitFor(
      [&] {
        listening = listeningAddresses(hub.pid());
        return std::find(listening.begin(), listening.end(), expected) != listening.end() || !hub.running();
      },
      20s, 10ms);
  if (!hub.running() && hub.err().find("cannot listen") != std::string::npos) {
    GTEST_SKIP() << "port " << kDefaultPort << " was taken meanwhile";
  }
  listening = listeningAddresses(hub.pid());
  EXPECT_EQ(listening, std::vector<std::string>{expected});
  EXPECT_EQ(hub.err().find(kExposureWarning), std::string::npos) << hub.err();
  ASSERT_TRUE(hub.signal(SIGTERM));
  EXPECT_TRUE(hub.wait(20s));
  EXPECT_EQ(hub.exitCode(), 0) << hub.err();
}

struct EndpointCase {
  const char* name;
  const char* host;   // in orb.endpoint
  const char* bound;  // the listening socket's address
  bool warns;
};

void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.name; }

class Endpoints : public ::testing::TestWithParam<EndpointCase> {};

// Only loopback traffic either way: the test reaches the hub at 127.0.0.1 even where it listens on
// every interface.
TEST_P(Endpoints, BindWhatWasAskedAndWarnWhenExposed) {
  const int port = freeLoopbackPort();
  const std::string endpoint = "giop:tcp:" + std::string(GetParam().host) + ":" + std::to_string(port);
  std::vector<std::string> args = {"--set", "orb.endpoint=" + endpoint};
  if (GetParam().warns) args.insert(args.end(), {"--set", "orb.allow_insecure=true"});
  Process hub(VANTREL_PATH, args);
  RTC::RTObject_var component = waitForComponent(port, "Vantrel0", hub, 20s);
  ASSERT_FALSE(CORBA::is_nil(component)) << hub.err();
  EXPECT_EQ(listeningAddresses(hub.pid()),
            std::vector<std::string>{GetParam().bound + (":" + std::to_string(port))});
  const std::string err = hub.err();
  if (GetParam().warns) {
    EXPECT_NE(err.find(kExposureWarning), std::string::npos) << err;
    EXPECT_NE(err.find(endpoint), std::string::npos) << "the warning names the endpoint: " << err;
  } else {
    EXPECT_EQ(err.find(kExposureWarning), std::string::npos) << err;
  }
  component->exit();
  component = RTC::RTObject::_nil();
  EXPECT_TRUE(hub.wait(20s));
  EXPECT_EQ(hub.exitCode(), 0) << err;
}

INSTANTIATE_TEST_SUITE_P(SafeDefaults, Endpoints,
                         ::testing::Values(EndpointCase{"Loopback", "127.0.0.1", "127.0.0.1", false},
                                           EndpointCase{"LocalhostName", "localhost", "127.0.0.1", false},
                                           EndpointCase{"EveryInterface", "0.0.0.0", "0.0.0.0", true},
                                           EndpointCase{"NoHost", "", "[::]", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Plain TCP on a reachable interface only on the user's explicit word: without it the hub does not
// start, and says in one line which key would allow it. No socket is opened, so nothing is exposed.
TEST(SafeDefaults, AnExposedEndpointWithoutTlsNeedsAnExplicitAllowance) {
  struct Case {
    const char* host;
    std::vector<std::string> more;
  };
  const Case cases[] = {{"0.0.0.0", {}},
                        {"", {}},
                        {"0.0.0.0", {"--set", "orb.allow_insecure=false"}},
                        {"0.0.0.0", {"--set", "orb.allow_insecure=ture"}}};
  for (const Case& c : cases) {
    const std::string endpoint = "giop:tcp:" + std::string(c.host) + ":" + std::to_string(freeLoopbackPort());
    SCOPED_TRACE(endpoint);
    std::vector<std::string> args = {"--set", "orb.endpoint=" + endpoint};
    args.insert(args.end(), c.more.begin(), c.more.end());
    Process hub(VANTREL_PATH, args);
    ASSERT_TRUE(hub.wait(20s)) << "the hub started on an exposed endpoint without TLS";
    EXPECT_EQ(hub.exitCode(), 1);
    const std::string err = hub.err();
    EXPECT_NE(err.find("orb.allow_insecure=true"), std::string::npos) << err;
    EXPECT_NE(err.find(endpoint), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
  }
}

}  // namespace
}  // namespace vantrel_test
