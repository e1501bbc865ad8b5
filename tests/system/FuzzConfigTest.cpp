// Bad configuration texts given to a starting vantrel, on the command line and in a config file:
// empty, blanks, signs, overflow, non-ASCII, very long, not YAML. Each is refused before the ORB
// starts, with one line that names the key, or the process starts and serves; none crashes and
// none leaves a bound off (a call timeout of "abc" used to mean no timeout at all).

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "middleware/base/NVUtil.h"
#include "support/OrbEnvironment.h"
#include "support/Process.h"
#include "support/RemoteComponent.h"
#include "system/ReliabilitySupport.h"
#include "system/ToolProcess.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// Each row becomes one `--set key=value` argument for a fresh process, so no row can influence the
// next one.
struct ManagerText {
  const char* name;
  std::string key;
  std::string value;
  bool starts;  // false: refused with a line that names the key
};

// googletest finds this by argument-dependent lookup and prints the short name in failures,
// instead of a dump of the row's bytes or a value of 100000 characters.
void PrintTo(const ManagerText& c, std::ostream* os) { *os << c.name; }

// Must stay above the table that copies it: both are initialised at run time, in the order of
// their definitions. Linux limits one argument to 128 KiB, which the key, the equals sign and
// these 100000 characters stay below.
const std::string kLong(100000, '7');

const ManagerText kManagerTexts[] = {
    {"CallTimeoutEmpty", "orb.call_timeout_ms", "", false},
    {"CallTimeoutBlanks", "orb.call_timeout_ms", "   ", false},
    {"CallTimeoutLetters", "orb.call_timeout_ms", "abc", false},
    {"CallTimeoutNegative", "orb.call_timeout_ms", "-5", false},
    {"CallTimeoutPlus", "orb.call_timeout_ms", "+5", false},
    {"CallTimeoutZero", "orb.call_timeout_ms", "0", false},
    {"CallTimeoutOverflow", "orb.call_timeout_ms", "99999999999999999999", false},
    {"CallTimeoutVeryLong", "orb.call_timeout_ms", kLong, false},
    {"CallTimeoutNonAscii", "orb.call_timeout_ms", "\xd9\xa3\xd9\xa0\xd9\xa0", false},
    {"CallTimeoutBlanksAround", "orb.call_timeout_ms", " 500 ", true},
    {"ConnectTimeoutLetters", "orb.connect_timeout_ms", "x", false},
    {"MessageSizeNegative", "orb.max_message_size", "-1", false},
    {"MessageSizeTooSmall", "orb.max_message_size", "100", false},
    {"MessageSizeHuge", "orb.max_message_size", "4294967295", false},
    {"MessageSizeSmallest", "orb.max_message_size", "8192", true},
    {"IdleTimeoutZero", "orb.idle_connection_timeout_s", "0", false},
    {"IdleOutgoingTimeoutZero", "orb.idle_outgoing_timeout_s", "0", false},
    {"TraceLevelLetters", "orb.trace_level", "loud", false},
    {"CommandTimeoutEmpty", "ec.command_timeout_ms", "", false},
    {"EndpointPortTooLarge", "orb.endpoint", "giop:tcp:127.0.0.1:99999", false},
    {"EndpointPortNegative", "orb.endpoint", "giop:tcp:127.0.0.1:-1", false},
    {"EndpointEmpty", "orb.endpoint", "", false},
    {"NamingNotAnAddress", "naming.service", "garbage", false},
    {"NamingVeryLong", "naming.service", kLong, false},
    // Longer than any value may be; the component's own keys too, though it would refuse it itself.
    {"ConfigValueAtTheLengthBound", "Vantrel0.conf.default.BranchNum", std::string(4095, ' ') + "2", true},
    {"ConfigValueOverTheLengthBound", "Vantrel0.conf.default.BranchNum", std::string(4096, '0') + "4", false},
    {"DescriptionOverTheLengthBound", "Vantrel0.description", std::string(5000, 'd'), false},
};

class ManagerTexts : public ::testing::TestWithParam<ManagerText> {};

TEST_P(ManagerTexts, AreRefusedWithOneLineOrServed) {
  const ManagerText& row = GetParam();
  const int port = freeLoopbackPort();
  std::vector<std::string> args = {"--set", "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(port)};
  args.push_back("--set");
  // The row's setting comes after the good endpoint, so a row for `orb.endpoint` gives that key a
  // second time and its refusal shows that the later value is looked at too.
  args.push_back(row.key + "=" + row.value);
  Process hub(VANTREL_PATH, args);
  // Finding the component shows that the process really serves, not just that it has not ended
  // yet. SIGTERM must then lead to an orderly end with code 0.
  if (row.starts) {
    RTC::RTObject_var component = waitForComponent(port, "Vantrel0", hub, 20s);
    ASSERT_FALSE(CORBA::is_nil(component)) << hub.err();
    ASSERT_TRUE(hub.signal(SIGTERM));
    ASSERT_TRUE(hub.wait(20s));
    EXPECT_EQ(hub.exitCode(), 0) << hub.err();
    return;
  }
  ASSERT_TRUE(hub.wait(20s)) << "still running with " << row.key;
  // Greater than zero rules out a normal end as well as any negative code.
  EXPECT_GT(hub.exitCode(), 0) << hub.err();
  const std::string err = hub.err();
  // Exactly one newline: a second line of explanation fails, and so does a message without its
  // final line end.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err.substr(0, 500);
  EXPECT_NE(err.find(row.key), std::string::npos) << err.substr(0, 500);
  // With kLong as the value, a message that repeated the whole value would have over 100000
  // characters. The failure texts above are cut to 500 for the same reason.
  EXPECT_LT(err.size(), 400u) << "the refusal quotes too much";
  EXPECT_EQ(hub.out(), "");
}

// The row's name becomes the end of the test's name, so it must be unique in the table and consist
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Fuzz, ManagerTexts, ::testing::ValuesIn(kManagerTexts),
                         [](const auto& info) { return std::string(info.param.name); });

struct ConfigFile {
  const char* name;
  std::string text;
  bool starts;
};

void PrintTo(const ConfigFile& c, std::ostream* os) { *os << c.name; }

const ConfigFile kConfigFiles[] = {
    {"Empty", "", true},
    {"Blanks", "   \n\t\n   \n", true},
    {"Comment", "# nothing here\n", true},
    {"ByteOrderMark", "\xef\xbb\xbforb:\n  trace_level: 0\n", true},
    {"NonAsciiKeysAndValues", "Vantrel0:\n  \xc3\xa9t\xc3\xa9: \"\xe2\x82\xac\"\n", true},
    {"NotAMap", "- a\n- b\n", false},
    {"NotYaml", "orb: [unclosed\n", false},
    {"BinaryBytes", std::string("\x00\x01\x02\xff\xfe\x80\x81", 7) + std::string(2000, '\x9c'), false},
    {"DeepNesting", "a: " + std::string(100000, '['), false},
    {"VeryLongValue",
     "Vantrel0:\n  conf:\n    default:\n      BranchNum: \"" + std::string(100000, '1') + "\"\n", false},
    // An explicit key: a plain one that long is no YAML.
    {"VeryLongKey", "Vantrel0:\n  ? " + std::string(5000, 'k') + "\n  : v\n", false},
    {"ManyKeys",
     [] {
       std::string text;
       for (int i = 0; i < 20000; ++i) text += "k" + std::to_string(i) + ": v\n";
       return text;
     }(),
     true},
    {"BadValueInFile", "orb:\n  call_timeout_ms: forever\n", false},
};

class ConfigFiles : public ::testing::TestWithParam<ConfigFile> {};

TEST_P(ConfigFiles, AreRefusedWithOneLineOrServed) {
  const ConfigFile& row = GetParam();
  // The process id and the row's name keep test processes that run side by side from writing each
  // other's file.
  const std::string path =
      ::testing::TempDir() + "/vantrel-config-" + std::to_string(::getpid()) + "-" + row.name + ".yaml";
  {
    // Binary mode writes the bytes unchanged. The inner scope closes the stream, and so flushes
    // it, before the hub is started and reads the file.
    std::ofstream file(path, std::ios::binary);
    file << row.text;
  }
  const int port = freeLoopbackPort();
  Process hub(VANTREL_PATH,
              {"--config", path, "--set", "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(port)});
  if (row.starts) {
    RTC::RTObject_var component = waitForComponent(port, "Vantrel0", hub, 20s);
    // EXPECT instead of ASSERT, so that a failure here still goes on to stop the hub and remove
    // the file.
    EXPECT_FALSE(CORBA::is_nil(component)) << hub.err();
    hub.signal(SIGTERM);
    EXPECT_TRUE(hub.wait(20s));
    EXPECT_EQ(hub.exitCode(), 0) << hub.err();
  } else {
    ASSERT_TRUE(hub.wait(20s)) << "still running";
    // A bad file must give exactly 2, while the command-line test above takes any positive code.
    EXPECT_EQ(hub.exitCode(), 2) << hub.err().substr(0, 500);
    const std::string err = hub.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err.substr(0, 500);
    EXPECT_LT(err.size(), 400u) << "the refusal quotes too much";
  }
  ::unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Fuzz, ConfigFiles, ::testing::ValuesIn(kConfigFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Its first 16 bytes, or the exception that kept the configuration from being read.
std::string branchNumOf(RTC::RTObject_ptr component) {
  try {
    SDOPackage::NVList_var values = component->get_configuration();
    return NVUtil::toString(values.in(), "BranchNum").substr(0, 16);
  } catch (const CORBA::Exception& e) {
    return std::string("CORBA::") + e._name();
  }
}

// The text that once locked every tool out: about 4.19 million zeros and a 4 were accepted (as 4),
// and from then on no reply that lists the configuration fitted a message, so show, list, config
// describe and config set all failed until a restart. One byte over the bound it is refused through
// the component's own interface, and at the longest a system file holds (1 MiB) through a file
// applied by mwctl; the value before stays and every tool still reads the component.
TEST(OverlongConfigurationValue, IsRefusedAndEveryToolStillWorks) {
  const int port = freeLoopbackPort();
  const std::string at = "127.0.0.1:" + std::to_string(port);
  const std::string component = at + "/Vantrel0";
  Process hub(VANTREL_PATH, {"--set", "orb.endpoint=giop:tcp:" + at});
  RTC::RTObject_var ref = waitForComponent(port, "Vantrel0", hub, 20s);
  ASSERT_FALSE(CORBA::is_nil(ref)) << hub.err();

  try {
    ref->set_configuration("BranchNum", (std::string(4096, '0') + "4").c_str());
    ADD_FAILURE() << "a text one byte over the bound was accepted";
  } catch (const RTC::InvalidConfiguration& e) {
    EXPECT_NE(std::string(e.reason.in()).find("4096"), std::string::npos) << e.reason.in();
  }

  const std::string path = ::testing::TempDir() + "/vantrel-overlong-" + std::to_string(::getpid()) + ".yaml";
  {
    std::ofstream file(path, std::ios::binary);
    file << "processes:\n  - name: hub\n    program: " << VANTREL_PATH << "\n    endpoint: " << at
         << "\n    components:\n      - name: Vantrel0\n        activate: false\n"
         << "        configuration: {BranchNum: \"" << std::string(1000000, '0') << "4\"}\n";
  }
  std::string output;
  EXPECT_FALSE(runMwctl({"apply", path}, output)) << output.substr(0, 500);
  EXPECT_NE(output.find("4096"), std::string::npos) << output.substr(0, 500);
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output.substr(0, 500);
  EXPECT_LT(output.size(), 400u) << "the refusal quotes too much";
  ::unlink(path.c_str());
  EXPECT_EQ(branchNumOf(ref.in()), "4") << "the value before stays";

  const std::vector<std::vector<std::string>> tools = {
      {"show", component},
      {"list", at},
      {"config", "describe", component},
      {"config", "set", component, "BranchNum", "2"},
  };
  for (const auto& args : tools) {
    EXPECT_TRUE(runMwctl(args, output)) << args[0] << ": " << output.substr(0, 500);
  }
  EXPECT_EQ(branchNumOf(ref.in()), "2");

  ref = RTC::RTObject::_nil();
  ASSERT_TRUE(hub.signal(SIGTERM));
  ASSERT_TRUE(hub.wait(20s));
  EXPECT_EQ(hub.exitCode(), 0) << hub.err();
}

}  // namespace
}  // namespace vantrel_test
