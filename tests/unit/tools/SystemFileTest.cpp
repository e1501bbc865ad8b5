// System files: what is refused before anything starts, with the line it is about, and what a
// written file reads back as.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/client/SharedReaders.h"
#include "tools/client/SystemFile.h"

namespace {

using vantrel::tools::SystemFile;
using vantrel::tools::SystemFileError;

// The program lookup handed to the parser. An empty result means the program is unknown, which the
// parser turns into its "unknown program" error; a known name becomes the programPath that the
// good-file test checks.
std::string knownPrograms(const std::string& program) {
  return program == "vantrel" || program == "odom-sink" || program == "odom-source" ? "/bin/" + program : "";
}

// Parses from memory. "sys.yaml" is the name the errors carry in front of their line number, so
// each expected message below starts with it.
SystemFile parse(const std::string& text) {
  return vantrel::tools::parseSystemText(text, "sys.yaml", "/base", knownPrograms);
}

// Two processes, a hub and a sink, wired; each row breaks one line of it.
const std::string kGood =
    "processes:\n"                             // 1
    "  - name: hub\n"                          // 2
    "    program: vantrel\n"                   // 3
    "    endpoint: 127.0.0.1:3000\n"           // 4
    "    components:\n"                        // 5
    "      - name: Vantrel0\n"                 // 6
    "        configuration: {BranchNum: 2}\n"  // 7
    "        after: [sink/OdomSink0]\n"        // 8
    "  - name: sink\n"                         // 9
    "    program: odom-sink\n"                 // 10
    "    endpoint: 127.0.0.1:3001\n"           // 11
    "    components: [{name: OdomSink0}]\n"    // 12
    "connections:\n"                           // 13
    "  - from: hub/Vantrel0.OdometryOut0\n"    // 14
    "    to: sink/OdomSink0.OdometryIn\n"      // 15
    "    dataflow: push\n";                    // 16

std::string replaceLine(const std::string& text, int line, const std::string& with) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (auto nl = text.find('\n'); nl != std::string::npos; start = nl + 1, nl = text.find('\n', start))
    lines.push_back(text.substr(start, nl - start));
  lines.at(static_cast<std::size_t>(line - 1)) = with;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The file sets neither subscription nor push_call, so "New" and "twoway" are the defaults. The
// hub is listed first but names the sink in its after entry, so the sink is activated first.
TEST(SystemFile, TheGoodFileReadsAsWritten) {
  const SystemFile system = parse(kGood);
  ASSERT_EQ(system.processes.size(), 2u);
  EXPECT_EQ(system.processes[0].programPath, "/bin/vantrel");
  ASSERT_EQ(system.connections.size(), 1u);
  EXPECT_EQ(system.connections[0].subscription, "New");
  EXPECT_EQ(system.connections[0].pushCall, "twoway");
  EXPECT_EQ(system.activationOrder(), (std::vector<std::string>{"sink/OdomSink0", "hub/Vantrel0"}));
}

TEST(SystemFile, BadFilesAreRefusedWithTheLineTheyAreAbout) {
  struct Row {
    const char* what;
    int line;             // replaced in kGood
    std::string with;     // the replacement line
    std::string message;  // the whole error, "sys.yaml:LINE: ..."
  };
  const std::vector<Row> rows = {
      {"unknown key of a process", 3, "    programme: vantrel",
       "sys.yaml:3: unknown key \"programme\" (known here: name, program, endpoint, host, set, config_file, "
       "args, respawn, components)"},
      {"unknown top-level key", 13,
       "wires:", "sys.yaml:13: unknown key \"wires\" (known here: hosts, processes, connections, settings)"},
      {"unknown program", 3, "    program: no-such-program",
       "sys.yaml:3: unknown program \"no-such-program\""},
      {"duplicate process name", 9, "  - name: hub",
       "sys.yaml:9: duplicate process name \"hub\" (first on line 2)"},
      {"same endpoint twice", 11, "    endpoint: 127.0.0.1:3000",
       "sys.yaml:9: process sink has the endpoint 127.0.0.1:3000 of the process on line 2; give each "
       "process a port of its own"},
      {"same endpoint as localhost", 11, "    endpoint: LocalHost:3000",
       "sys.yaml:9: process sink has the endpoint 127.0.0.1:3000 (written LocalHost:3000) of the process on "
       "line 2; give each process a port of its own"},
      {"same endpoint as a short address", 11, "    endpoint: 127.1:3000",
       "sys.yaml:9: process sink has the endpoint 127.0.0.1:3000 (written 127.1:3000) of the process on line "
       "2; give each process a port of its own"},
      {"same endpoint with a padded port", 11, "    endpoint: 127.0.0.1:03000",
       "sys.yaml:9: process sink has the endpoint 127.0.0.1:3000 (written 127.0.0.1:03000) of the process on "
       "line 2; give each process a port of its own"},
      {"port 0", 4, "    endpoint: 127.0.0.1:0",
       "sys.yaml:4: endpoint \"127.0.0.1:0\": the port must be a number from 1 to 65535"},
      {"port past 65535", 4, "    endpoint: 127.0.0.1:65536",
       "sys.yaml:4: endpoint \"127.0.0.1:65536\": the port must be a number from 1 to 65535"},
      {"port past every integer", 4, "    endpoint: 127.0.0.1:99999999999999999999",
       "sys.yaml:4: endpoint \"127.0.0.1:99999999999999999999\": the port must be a number from 1 to 65535"},
      {"host that is no address", 4, "    endpoint: 127.0.0.999:3000",
       "sys.yaml:4: endpoint \"127.0.0.999:3000\": \"127.0.0.999\" is no host name or address (write "
       "127.0.0.1 for this machine)"},
      {"a second document", 16, "    dataflow: push\n---\nprocesses: []",
       "sys.yaml:17: a second YAML document (after ---); a system file is one document: remove it or give it "
       "a file of its own"},
      {"an empty second document", 16, "    dataflow: push\n---",
       "sys.yaml:17: a second YAML document (after ---); a system file is one document: remove it or give it "
       "a file of its own"},
      {"duplicate component", 12, "    components: [{name: OdomSink0}, {name: OdomSink0}]",
       "sys.yaml:12: duplicate component \"OdomSink0\" in process sink (first on line 12)"},
      {"cycle in activation order", 12, "    components: [{name: OdomSink0, after: hub/Vantrel0}]",
       "sys.yaml:12: cycle in the activation order: hub/Vantrel0 -> sink/OdomSink0 -> hub/Vantrel0"},
      {"after names nothing", 8, "        after: [sink/OdomSink9]",
       "sys.yaml:6: after: \"sink/OdomSink9\" is no PROCESS/COMPONENT of this file"},
      {"connection to an unknown process", 15, "    to: sank/OdomSink0.OdometryIn",
       "sys.yaml:14: \"sank/OdomSink0.OdometryIn\": no process sank in this file"},
      {"connection to an unknown component", 14, "  - from: hub/Vantrel1.OdometryOut0",
       "sys.yaml:14: \"hub/Vantrel1.OdometryOut0\": process hub lists no component Vantrel1"},
      {"port without component", 15, "    to: sink/OdometryIn",
       "sys.yaml:14: \"sink/OdometryIn\" is not PROCESS/COMPONENT.PORT"},
      {"unknown dataflow", 16, "    dataflow: shove",
       "sys.yaml:16: dataflow must be push or pull, not \"shove\""},
      {"pull with a subscription", 16, "    dataflow: pull\n    subscription: flush",
       "sys.yaml:14: subscription and push_rate apply to push connections, not pull"},
      {"unknown push call", 16, "    push_call: Sometimes",
       "sys.yaml:16: push_call must be oneway or twoway, not \"sometimes\""},
      {"pull with a push call", 16, "    dataflow: pull\n    push_call: oneway",
       "sys.yaml:14: push_call applies to push connections, not pull"},
      {"periodic without a rate", 16, "    subscription: periodic",
       "sys.yaml:14: a periodic connection needs push_rate (Hz)"},
      {"bad endpoint", 4, "    endpoint: 127.0.0.1",
       "sys.yaml:4: endpoint must be HOST:PORT, not \"127.0.0.1\""},
      {"process without program", 3, "    respawn: true", "sys.yaml:2: process hub has no program"},
      {"respawn not a boolean", 3, "    program: vantrel\n    respawn: sometimes",
       "sys.yaml:4: respawn must be true or false, not \"sometimes\""},
      {"the same key twice", 4, "    endpoint: 127.0.0.1:3000\n    endpoint: 127.0.0.1:3002",
       "sys.yaml:5: the key \"endpoint\" appears twice"},
      {"a list where a key belongs", 7, "        configuration: {[BranchNum]: 2}",
       "sys.yaml:7: unexpected here (bad conversion)"},
      {"not YAML", 7, "        configuration: {BranchNum: 2",
       "sys.yaml:8: not YAML: end of map flow not found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    try {
      // If parsing succeeds, the next line records the failure and the loop goes on to the other
      // rows. An exception of another type is not caught here and ends the whole test.
      parse(replaceLine(kGood, row.line, row.with));
      ADD_FAILURE() << "accepted";
    } catch (const SystemFileError& e) {
      // Compares the whole text, so rewording an error or reordering the known keys it lists means
      // changing the row too.
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

// The same system on two hosts; each row breaks one line of it.
const std::string kHosted =
    "hosts:\n"                               // 1
    "  robot: 198.18.0.2\n"                  // 2
    "  base: 198.18.0.3\n"                   // 3
    "processes:\n"                           // 4
    "  - name: hub\n"                        // 5
    "    program: vantrel\n"                 // 6
    "    host: robot\n"                      // 7
    "    endpoint: 198.18.0.2:3000\n"        // 8
    "    components: [{name: Vantrel0}]\n"   // 9
    "  - name: sink\n"                       // 10
    "    program: odom-sink\n"               // 11
    "    host: base\n"                       // 12
    "    endpoint: 198.18.0.3:3000\n"        // 13
    "    components: [{name: OdomSink0}]\n"  // 14
    "connections:\n"                         // 15
    "  - from: hub/Vantrel0.OdometryOut0\n"  // 16
    "    to: sink/OdomSink0.OdometryIn\n";   // 17

// The unmodified text must parse first; otherwise a row could be refused for a reason unrelated to
// its change.
TEST(SystemFile, HostsAreCheckedBeforeAnythingStarts) {
  const SystemFile good = parse(kHosted);
  ASSERT_EQ(good.hosts.size(), 2u);
  EXPECT_EQ(good.processes[1].host, "base");
  EXPECT_EQ(good.findHost("base")->address, "198.18.0.3");

  struct Row {
    const char* what;
    int line;
    std::string with;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"an unknown host", 12, "    host: bsae",
       "sys.yaml:12: process sink: unknown host \"bsae\" (hosts: robot, base)"},
      {"an endpoint off its host's address", 13, "    endpoint: 198.18.0.2:3001",
       "sys.yaml:12: process sink on host base listens on 198.18.0.2:3001, not on its host's address "
       "198.18.0.3 (line 3)"},
      {"two processes on one endpoint of two hosts", 13, "    endpoint: 198.18.0.2:3000",
       "sys.yaml:10: process sink has the endpoint 198.18.0.2:3000 of the process on line 5; give each "
       "process a port of its own"},
      {"two hosts on one address", 3, "  base: 198.18.0.02",
       "sys.yaml:3: host base has the address 198.18.0.2 of the host on line 2; give each host an "
       "address of its own"},
      {"a host that is no address", 3, "  base: 198.18.0.300",
       "sys.yaml:3: host base: \"198.18.0.300\" is no host name or address"},
      {"a connection to a process of no host", 12, "    respawn: false",
       "sys.yaml:16: \"sink/OdomSink0.OdometryIn\": process sink runs on no host, so no launcher would "
       "make this connection; give it host:"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    try {
      parse(replaceLine(kHosted, row.line, row.with));
      ADD_FAILURE() << "accepted";
    } catch (const SystemFileError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
  try {
    parse(replaceLine(kGood, 3, "    program: vantrel\n    host: robot"));
    ADD_FAILURE() << "a host in a file without hosts accepted";
  } catch (const SystemFileError& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "sys.yaml:4: process hub: unknown host \"robot\" (the file has no hosts: list them under hosts:)");
  }
}

TEST(SystemFile, EndpointsAreKeptInTheirCanonicalSpelling) {
  EXPECT_EQ(parse(replaceLine(kGood, 4, "    endpoint: localhost:03000")).processes[0].endpoint,
            "127.0.0.1:3000");
}

// Generated files at the bounds, each of a size that a quadratic or recursive check would take
// minutes or the whole stack for: a regression shows as a crash or the test's timeout.
std::string threeLetters(std::size_t i) {  // ascending with i, as std::map orders names
  // Writes i in base 62, with a first character that is a letter and no digit. 39999 is 10 * 3844
  // + 25 * 62 + 9, which gives K, P and 9, so "KP9". Digits, capitals and small letters are in
  // ASCII order, which keeps the names ascending. i must stay below 52 * 3844 = 199888, or the
  // first index runs past the table.
  static const std::string first = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static const std::string rest = "0123456789" + first;
  return {first[i / (62 * 62)], rest[(i / 62) % 62], rest[i % 62]};
}

const std::string kOneProcess =
    "processes:\n"                     // 1
    "  - name: p\n"                    // 2
    "    program: vantrel\n"           // 3
    "    endpoint: 127.0.0.1:3000\n";  // 4

// Components on line 5, each after the next one, the last after `lastAfter` (none when empty).
std::string chain(std::size_t length, const std::string& lastAfter) {
  std::string text = kOneProcess + "    components: [";
  for (std::size_t i = 0; i < length; ++i) {
    // With length 3, A00 comes after A01, A01 after A02, and A02 after lastAfter. The order of
    // activation is therefore the reverse of the order in the file, and passing A00 as lastAfter
    // closes the loop.
    const std::string after = i + 1 < length ? threeLetters(i + 1) : lastAfter;
    text += "{name: " + threeLetters(i) + (after.empty() ? "" : ", after: p/" + after) + "},";
  }
  // Turns the comma behind the last entry into the closing bracket. This needs a length of at
  // least 1; with none it would overwrite the opening bracket.
  text.back() = ']';
  return text + "\n";
}

// `count` lines from line `first` on, the i-th made by `line(i)`.
std::string lines(std::size_t count, const std::function<std::string(std::size_t)>& line) {
  // The newline is added here, so `line` must return its text without one; otherwise the line
  // numbers the tests expect would shift.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += line(i) + "\n";
  return text;
}

std::string components(std::size_t count) {
  return kOneProcess + "    components:\n" +
         lines(count, [](std::size_t i) { return "    - {name: " + threeLetters(i) + "}"; });
}

TEST(SystemFile, LargeFilesAreCheckedInLinearTimeOrRefusedAtTheLineOfTheBound) {
  // Each chain entry takes 26 bytes, so 40000 of them make 1,040,000 bytes, just below the limit
  // of 1048576. A much longer chain would be refused for its size before its order was checked.
  constexpr std::size_t kChain = 40000;
  struct Row {
    const char* what;
    std::string text;
    std::string message;  // empty: accepted
  };
  const std::vector<Row> rows = {
      {"a chain of after entries", chain(kChain, ""), ""},
      {"a chain closed to a loop", chain(kChain, threeLetters(0)),
       "sys.yaml:5: cycle in the activation order: p/A00 -> p/A01 -> p/A02 -> p/A03 -> p/A04 -> p/A05 -> ... "
       "(39988 more) -> " +
           std::string("p/KP4 -> p/KP5 -> p/KP6 -> p/KP7 -> p/KP8 -> p/KP9 -> p/A00")},
      {"components and connections",
       [] {
         // 18000 components of 18 bytes and as many connections of 33 bytes come to about 918,000
         // bytes, within the size limit. The modulo wires the last component back to the first;
         // the ring is accepted because connections, unlike after entries, do not order
         // activation.
         constexpr std::size_t kMany = 18000;
         return components(kMany) + "connections:\n" + lines(kMany, [](std::size_t i) {
                  return "  - {from: p/" + threeLetters(i) + ".o, to: p/" + threeLetters((i + 1) % kMany) +
                         ".i}";
                });
       }(),
       ""},
      {"too many processes",
       "processes:\n" + lines(vantrel::tools::kSystemFileMaxProcesses + 1,
                              [](std::size_t i) {
                                return "  - {name: p" + std::to_string(i) +
                                       ", program: vantrel, endpoint: 127.0.0.1:" + std::to_string(1 + i) +
                                       "}";
                              }),
       "sys.yaml:1002: more than 1000 processes, the most a system file may have; split the system into "
       "smaller files"},
      {"too many components", components(vantrel::tools::kSystemFileMaxComponents + 1),
       "sys.yaml:50006: more than 50000 components, the most a system file may have; split the system into "
       "smaller files"},
      {"too many connections",
       components(1) + "connections:\n" +
           lines(vantrel::tools::kSystemFileMaxConnections + 1,
                 [](std::size_t) { return "- {from: a, to: b}"; }),
       "sys.yaml:50008: more than 50000 connections, the most a system file may have; split the system into "
       "smaller files"},
      {"too many set keys",
       kOneProcess + "    set:\n" +
           lines(vantrel::tools::kSystemFileMaxKeys + 1,
                 [](std::size_t i) { return "      k" + std::to_string(i) + ": v"; }),
       "sys.yaml:10006: more than 10000 keys in one mapping, the most a system file may have; put the "
       "settings in a config_file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Keeps the rows honest: a text over the byte limit would be refused for its size, and the
    // check the row is about would not run.
    ASSERT_LE(row.text.size(), vantrel::tools::kSystemFileMaxBytes);
    try {
      const SystemFile system = parse(row.text);
      // Reaching this line means the text was accepted, which is right only for rows with an empty
      // message.
      EXPECT_EQ(row.message, "") << "accepted";
      // Only the open chain has an order worth checking: its last component depends on nothing and
      // must come first, while A00, which waits for all the others, comes last.
      if (std::string(row.what) == "a chain of after entries") {
        const auto order = system.activationOrder();
        ASSERT_EQ(order.size(), kChain);
        EXPECT_EQ(order.front(), "p/" + threeLetters(kChain - 1));
        EXPECT_EQ(order.back(), "p/" + threeLetters(0));
      }
    } catch (const SystemFileError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

TEST(SystemFile, AFileLargerThanTheBoundIsRefusedBeforeItIsParsed) {
  // mkdtemp replaces the six X characters in place, so the string must be writable, and the path
  // of the file can be built only after the call.
  std::string folder = std::string(::testing::TempDir()) + "/system-file-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/keys.yaml";
  // 4,000,000 set: keys, 72 MB: parsed whole, the tree alone would take gigabytes.
  {
    // The inner scope closes the stream, which flushes the last buffered lines before the file is
    // read.
    std::ofstream out(path);
    out << kOneProcess << "    set:\n";
    // Counting from 1000000 keeps each number at seven digits, so each line is exactly 18 bytes.
    // The calculation of the expected line depends on that.
    for (int i = 0; i < 4000000; ++i) out << "      k" << 1000000 + i << ": v\n";
  }
  const std::size_t header = kOneProcess.size() + std::string("    set:\n").size();
  const std::size_t lineOfBound = 5 + (vantrel::tools::kSystemFileMaxBytes - header) / 18 + 1;
  try {
    // The error starts with the path given here, where parsing from memory uses the name passed
    // along with the text.
    vantrel::tools::readSystemFile(path, knownPrograms);
    ADD_FAILURE() << "accepted";
  } catch (const SystemFileError& e) {
    EXPECT_EQ(std::string(e.what()), path + ":" + std::to_string(lineOfBound) +
                                         ": the file goes on past 1048576 bytes (1 MiB), the most a system "
                                         "file may have; split the system into smaller files");
  }
  ::unlink(path.c_str());
  ::rmdir(folder.c_str());
}

TEST(SystemFile, AWrittenFileReadsBackToTheSameSystem) {
  struct Row {
    const char* what;
    SystemFile system;
  };
  // The appended push_call line is indented like the keys of the last connection in kGood, so it
  // becomes part of that connection. The two-host row is the one sure to carry hosts through the
  // writer.
  const std::vector<Row> rows = {
      {"the shipped demo", vantrel::tools::readSystemFile(DEMO_SYSTEM_FILE, knownPrograms)},
      {"a oneway connection", parse(kGood + "    push_call: OneWay\n")},
      {"a system on two hosts", parse(kHosted)},
  };
  for (const auto& [what, shipped] : rows) {
    SCOPED_TRACE(what);
    // Compares the parsed systems and not the texts, so the writer is free to choose its own
    // layout, spelling and order of keys.
    const SystemFile again = parse(vantrel::tools::writeSystemText(shipped));
    // The sizes are asserted before the loops because the same index is used on both sides; a
    // shorter list read back would otherwise be read past its end.
    ASSERT_EQ(again.processes.size(), shipped.processes.size());
    for (std::size_t i = 0; i < shipped.processes.size(); ++i) {
      const auto& a = shipped.processes[i];
      const auto& b = again.processes[i];
      EXPECT_EQ(a.name, b.name);
      EXPECT_EQ(a.program, b.program);
      EXPECT_EQ(a.endpoint, b.endpoint);
      EXPECT_EQ(a.host, b.host);
      EXPECT_EQ(a.args, b.args);
      EXPECT_EQ(a.respawn, b.respawn);
      ASSERT_EQ(a.components.size(), b.components.size());
      for (std::size_t c = 0; c < a.components.size(); ++c) {
        EXPECT_EQ(a.components[c].name, b.components[c].name);
        EXPECT_EQ(a.components[c].configuration, b.components[c].configuration);
        EXPECT_EQ(a.components[c].after, b.components[c].after);
      }
    }
    ASSERT_EQ(again.hosts.size(), shipped.hosts.size());
    for (std::size_t i = 0; i < shipped.hosts.size(); ++i)
      EXPECT_EQ(again.hosts[i].name + "=" + again.hosts[i].address,
                shipped.hosts[i].name + "=" + shipped.hosts[i].address);
    ASSERT_EQ(again.connections.size(), shipped.connections.size());
    for (std::size_t i = 0; i < shipped.connections.size(); ++i) {
      const auto& a = shipped.connections[i];
      const auto& b = again.connections[i];
      EXPECT_EQ(a.from + a.to + a.dataflow + a.subscription + a.pushRate + a.pushCall,
                b.from + b.to + b.dataflow + b.subscription + b.pushRate + b.pushCall);
    }
    // The order is worked out from the after entries, so this also shows that the dependencies
    // still mean the same after being written and read.
    EXPECT_EQ(again.activationOrder(), shipped.activationOrder());
  }
  // Read case-insensitively, so the round trip above carried a oneway connection, not the default.
  EXPECT_EQ(rows[1].system.connections.at(0).pushCall, "oneway");
}

}  // namespace

namespace {

// One out-port keeps one unread flag: readers beyond the first split its samples, and the check
// says so for each port, once.
TEST(SystemFile, SecondReadersOfAnOutPortAreNamedOncePerPort) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> connections;  // (from port, dataflow)
    std::vector<std::string> notes;                                // the start of each note
  };
  // A note needs at least two connections on one out-port with a push among them: two pushes give
  // one, as does a push with a pull, but two pulls do not. In the mixed row OdometryOut0 has a
  // single reader and stays unmentioned.
  const std::vector<Case> cases = {
      {"OneReaderPerPort", {{"OdometryOut0", "push"}, {"OdometryOut1", "pull"}}, {}},
      {"TwoPushed",
       {{"OdometryOut0", "push"}, {"OdometryOut0", "push"}},
       {"hub/Vantrel0.OdometryOut0 has 2 push and 0 pull connectors: they share"}},
      {"PushAndPull",
       {{"OdometryOut1", "pull"}, {"OdometryOut1", "push"}, {"OdometryOut0", "push"}},
       {"hub/Vantrel0.OdometryOut1 has 1 push and 1 pull connectors"}},
      {"PullsOnly", {{"OdometryOut0", "pull"}, {"OdometryOut0", "pull"}}, {}},
  };
  for (const auto& c : cases) {
    // Keeps the processes of kGood and drops its connection, so the connectors counted are just
    // those of the case. The original sink stays in the system without a connection.
    std::string text = kGood.substr(0, kGood.find("connections:\n")) + "connections:\n";
    for (std::size_t i = 0; i < c.connections.size(); ++i) {
      // Each reader is a sink process of its own, so that only the out-port is shared.
      const std::string sink = "sink" + std::to_string(i);
      // New processes go in front of the connections key and connections at the end of the text,
      // so one pass fills both lists. Ports from 3100 up stay clear of 3000 and 3001, which kGood
      // already uses; a repeated endpoint would be refused by the parser.
      text.insert(text.find("connections:\n"),
                  "  - name: " + sink + "\n    program: odom-sink\n    endpoint: 127.0.0.1:" +
                      std::to_string(3100 + i) + "\n    components: [{name: OdomSink0}]\n");
      text += std::string("  - from: hub/Vantrel0.") + c.connections[i].first + "\n    to: " + sink +
              "/OdomSink0.OdometryIn\n    dataflow: " + c.connections[i].second + "\n";
    }
    const std::vector<std::string> notes = vantrel::tools::sharedReaderNotes(parse(text));
    // Stops before the loop when the count differs, since the loop indexes the expected notes by
    // the position of the actual ones.
    ASSERT_EQ(notes.size(), c.notes.size()) << c.name;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      // rfind with position 0 can match only at the very start, so this is a prefix test; the rest
      // of the wording is left open except for the advice checked next.
      EXPECT_EQ(notes[i].rfind(c.notes[i], 0), 0u) << c.name << ": " << notes[i];
      EXPECT_NE(notes[i].find("-> give each reader its own out-port"), std::string::npos) << notes[i];
    }
  }
}

}  // namespace
