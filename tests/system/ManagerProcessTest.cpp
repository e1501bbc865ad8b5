/*
 * Runs the test component's program as a separate process and checks it from outside: through its
 * CORBA object, its output streams, its exit code and the signals it is sent. The fixture chooses
 * one loopback port per test and puts it in the command line, and the tests that need a live
 * component look it up on that same port. Those tests wait for the component before calling it,
 * while the start-up failure tests go straight to waiting for the process to end. Exit codes are
 * read only after wait() has reported that end.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "RTObject.hh"
#include "support/OrbEnvironment.h"
#include "support/Process.h"
#include "support/RemoteComponent.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

std::string endpointArg(int port) { return "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(port); }

class ManagerProcess : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the port is chosen anew each time,
  // but processes started within one test share it and cannot listen on it together.
  int port = freeLoopbackPort();
  std::unique_ptr<Process> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--set", endpointArg(port)};
    // Extra options follow the valid endpoint. The BadEndpoint case depends on this order: its own
    // orb.endpoint comes second and is the one expected to be reported.
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(TEST_COMPONENT_PATH, args);
  }
};

TEST_F(ManagerProcess, SecondProcessDrivesTheComponentByCorbalocAndExits) {
  auto process = start();
  RTC::RTObject_var component = waitForComponent(port, "Counter0", *process);
  ASSERT_FALSE(CORBA::is_nil(component)) << process->err();

  RTC::ComponentProfile_var profile = component->get_component_profile();
  EXPECT_STREQ(profile->instance_name.in(), "Counter0");
  EXPECT_STREQ(profile->type_name.in(), "Counter");
  EXPECT_EQ(component->get_state(), RTC::INACTIVE_STATE);

  component->set_configuration("Step", "3");
  SDOPackage::NVList_var config = component->get_configuration();
  ASSERT_EQ(config->length(), 1u);
  // The Any keeps ownership of the extracted string, so step is valid only while config lives and
  // must not be freed here.
  const char* step = nullptr;
  ASSERT_TRUE(config[0].value >>= step);
  EXPECT_STREQ(step, "3");
  try {
    component->set_configuration("Step", "three");
    ADD_FAILURE() << "a value that does not convert was accepted";
  } catch (const RTC::InvalidConfiguration& e) {
    EXPECT_STREQ(e.name.in(), "Step");
    EXPECT_NE(std::string(e.reason.in()).find("three"), std::string::npos) << e.reason.in();
  }

  // Step was set to 3 before "three" was refused, so the step=1 printed on activation tells a
  // return to the default apart from keeping the last good value.
  EXPECT_EQ(component->activate(), RTC::RTC_OK);
  EXPECT_EQ(component->get_state(), RTC::ACTIVE_STATE);
  // The refused text brought the default back.
  EXPECT_TRUE(process->waitForOutput("activated step=1", 5s));
  // Activating an already active component is refused without disturbing it: the deactivate that
  // follows still succeeds.
  EXPECT_EQ(component->activate(), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(component->deactivate(), RTC::RTC_OK);
  EXPECT_EQ(component->get_state(), RTC::INACTIVE_STATE);
  RTC::ExecutionContextProfile_var ec = component->get_execution_context();
  EXPECT_STREQ(ec->kind.in(), "periodic");
  EXPECT_DOUBLE_EQ(ec->rate, 1000.0);

  component->exit();
  ASSERT_TRUE(process->wait(10s));
  EXPECT_EQ(process->exitCode(), 0) << process->err();
  EXPECT_NE(process->out().find("finalized"), std::string::npos);
}

// ManagerProcess already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ShutdownSignal : public ManagerProcess, public ::testing::WithParamInterface<int> {};

TEST_P(ShutdownSignal, ActiveComponentIsDeactivatedAndFinalizedAndTheProcessExitsZero) {
  auto process = start({"--set", "manager.activate_on_start=true"});
  RTC::RTObject_var component = waitForComponent(port, "Counter0", *process);
  ASSERT_FALSE(CORBA::is_nil(component)) << process->err();
  // The signal must find the component active, so the test waits for the activation output before
  // sending it.
  ASSERT_TRUE(process->waitForOutput("activated", 5s));
  ASSERT_TRUE(process->signal(GetParam()));
  ASSERT_TRUE(process->wait(10s));
  EXPECT_EQ(process->exitCode(), 0) << process->err();
  EXPECT_NE(process->out().find("finalized"), std::string::npos);
  EXPECT_EQ(process->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Manager, ShutdownSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

struct StartupErrorCase {
  const char* name;
  std::vector<std::string> args;
  // Text that must appear in the first line of the error output.
  const char* reason;
};

void PrintTo(const StartupErrorCase& c, std::ostream* os) { *os << c.name; }

class StartupError : public ManagerProcess, public ::testing::WithParamInterface<StartupErrorCase> {};

TEST_P(StartupError, EndsWithOneClearLineAndANonZeroStatus) {
  const std::string badYaml =
      std::string(::testing::TempDir()) + "/bad-config-" + std::to_string(::getpid()) + ".yaml";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the process starts.
  std::ofstream(badYaml) << "orb: [unclosed\n";
  std::vector<std::string> args;
  // The file's path holds the process id and is known only at run time, so the case table carries
  // a marker that is replaced here.
  for (const auto& a : GetParam().args) args.push_back(a == "@BADYAML" ? badYaml : a);
  auto process = start(args);
  ASSERT_TRUE(process->wait(10s));
  std::remove(badYaml.c_str());
  EXPECT_NE(process->exitCode(), 0);
  const std::string err = process->err();
  // Without a newline, find gives npos and substr takes the whole text, so the reason is still
  // looked for.
  EXPECT_NE(err.substr(0, err.find('\n')).find(GetParam().reason), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Manager, StartupError,
    ::testing::Values(
        StartupErrorCase{"UnknownOption", {"--frobnicate"}, "--frobnicate"},
        StartupErrorCase{"SetWithoutValue", {"--set", "justakey"}, "is not KEY=VALUE"},
        StartupErrorCase{
            "MissingConfigFile", {"--config", "/nonexistent/vantrel.yaml"}, "cannot read config file"},
        StartupErrorCase{"MalformedConfigFile", {"--config", "@BADYAML"}, "is not valid YAML"},
        StartupErrorCase{"BadEndpoint", {"--set", "orb.endpoint=tcp:nowhere"}, "is not giop:tcp:HOST:PORT"},
        StartupErrorCase{
            "NoThreadPerConnection", {"--set", "orb.threads_per_connection=0"}, "from 1 to 1000"},
        StartupErrorCase{
            "NoConnectionWatch", {"--set", "orb.connection_watch_ms=0"}, "from 1 to 60000 milliseconds"},
        StartupErrorCase{
            "LocalSocketNotASwitch", {"--set", "orb.local_socket=ture"}, "is not auto, true or false"},
        StartupErrorCase{
            "SharedMemoryNotAChoice", {"--set", "port.shared_memory=on"}, "is neither auto nor off"},
        StartupErrorCase{"LocalSocketDirRelative",
                         {"--set", "orb.local_socket=true", "--set", "orb.local_socket_dir=run/vantrel"},
                         "is not an absolute path"},
        // The manager says nothing itself here: the host prints the one line, with the reason.
        StartupErrorCase{"BadExecutionKind", {"--set", "ec.kind=sometimes"}, "neither periodic nor event"}),
    [](const auto& info) { return std::string(info.param.name); });

// The test itself listens on the fixture's port first, so the process meets an endpoint that is
// already taken.
TEST_F(ManagerProcess, PortInUseEndsStartUpWithAClearLine) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  auto process = start();
  // The listening socket stays open until the process has ended; closing it earlier could free the
  // port in time for start-up to succeed.
  ASSERT_TRUE(process->wait(10s));
  ::close(fd);
  EXPECT_NE(process->exitCode(), 0);
  EXPECT_NE(process->err().find("cannot listen on giop:tcp:127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << process->err();
}

TEST_F(ManagerProcess, HelpAndVersionPrintAndExitZero) {
  // start() still puts the endpoint option in front, so --help and --version have to work
  // alongside other settings.
  auto help = start({"--help"});
  ASSERT_TRUE(help->wait(10s));
  EXPECT_EQ(help->exitCode(), 0);
  EXPECT_NE(help->out().find("--config"), std::string::npos);
  EXPECT_NE(help->out().find("orb.endpoint"), std::string::npos);
  auto version = start({"--version"});
  ASSERT_TRUE(version->wait(10s));
  EXPECT_EQ(version->exitCode(), 0);
  EXPECT_FALSE(version->out().empty());
}

}  // namespace
}  // namespace vantrel_test
