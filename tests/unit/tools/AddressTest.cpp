// How the tools read what a user writes for a component, a port and a naming service.
#include "tools/client/Address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/client/ToolError.h"

namespace vantrel::tools {
namespace {

using Kind = ComponentAddress::Kind;

// Checks the address helpers with tables of input text and expected result. Component addresses
// are sorted into direct references and naming paths, port addresses are split into component and
// port, and naming service addresses become URIs. Refusals are expected as ToolError, and where a
// table gives the message it is compared word for word, so rewording one in the tools means
// changing it here too. The cases share no state and can run in any order.
TEST(Address, ComponentAddressesAreReferencesOrNamingPaths) {
  struct Row {
    const char* text;
    Kind kind;
    const char* uri;
    // Stays empty for an IOR, whose endpoint is not spelled out in the text, and for naming paths.
    const char* hostPort;
    const char* name;
  };
  // Text that only resembles HOST:PORT is not an error: "host:port" has no number and "h:123456"
  // has too many digits, so both fall through to naming paths and keep their whole text as the
  // name.
  const std::vector<Row> rows = {
      {"127.0.0.1:2810/Vantrel0", Kind::Reference, "corbaloc::127.0.0.1:2810/Vantrel0", "127.0.0.1:2810",
       "Vantrel0"},
      {"robot1.lan:2811/OdomSource0", Kind::Reference, "corbaloc::robot1.lan:2811/OdomSource0",
       "robot1.lan:2811", "OdomSource0"},
      {"[::1]:2810/Vantrel0", Kind::Reference, "corbaloc::[::1]:2810/Vantrel0", "[::1]:2810", "Vantrel0"},
      {"corbaloc::10.0.0.2:2810/Hub", Kind::Reference, "corbaloc::10.0.0.2:2810/Hub", "10.0.0.2:2810", "Hub"},
      {"corbaloc:iiop:1.2@10.0.0.2:2810/Hub", Kind::Reference, "corbaloc:iiop:1.2@10.0.0.2:2810/Hub",
       "10.0.0.2:2810", "Hub"},
      {"corbaloc:ssliop:10.0.0.2:2900/Hub", Kind::Reference, "corbaloc:ssliop:10.0.0.2:2900/Hub",
       "10.0.0.2:2900", "Hub"},
      {"IOR:0123abcd", Kind::Reference, "IOR:0123abcd", "", ""},
      // Not HOST:PORT before the slash: a naming path, resolved by the naming service.
      {"robot1/Vantrel0", Kind::Naming, "", "", "robot1/Vantrel0"},
      {"Vantrel0", Kind::Naming, "", "", "Vantrel0"},
      {"host:port/Vantrel0", Kind::Naming, "", "", "host:port/Vantrel0"},
      {"h:123456/Vantrel0", Kind::Naming, "", "", "h:123456/Vantrel0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const ComponentAddress address = parseComponentAddress(row.text);
    EXPECT_EQ(address.kind, row.kind);
    // The user's own spelling is kept beside the derived URI, even where a corbaloc prefix was
    // added.
    EXPECT_EQ(address.text, row.text);
    EXPECT_EQ(address.uri, row.uri);
    EXPECT_EQ(address.hostPort, row.hostPort);
    EXPECT_EQ(address.name, row.name);
  }
}

TEST(Address, WhatNamesNothingIsRefusedInOneLine) {
  struct Row {
    const char* text;
    const char* reason;
  };
  // A valid HOST:PORT before the first slash settles that a reference is meant. From there an
  // empty name or a second slash is refused instead of being tried as a naming path.
  const std::vector<Row> rows = {
      {"", "an empty component address (HOST:PORT/NAME or a naming path)"},
      {"127.0.0.1:2810/", "\"127.0.0.1:2810/\" is not HOST:PORT/NAME"},
      {"127.0.0.1:2810/a/b", "\"127.0.0.1:2810/a/b\" is not HOST:PORT/NAME"},
  };
  for (const Row& row : rows) {
    try {
      parseComponentAddress(row.text);
      // Reached only if nothing was thrown; the failure is not fatal, so the remaining rows still
      // run.
      ADD_FAILURE() << row.text << " was taken";
    } catch (const ToolError& e) {
      EXPECT_EQ(std::string(e.what()), row.reason);
    }
  }
}

TEST(Address, PortsFollowTheLastDotAfterTheLastSlash) {
  struct Row {
    const char* text;
    const char* component;
    const char* port;
  };
  // Dots in the host part must not split the address: "robot1.lan:2810/Vantrel0.OdometryOut3" is
  // cut at its second dot only. An escaped dot before the slash keeps its backslash, so the
  // component part can still be resolved as a naming path.
  const std::vector<Row> rows = {
      {"127.0.0.1:2810/Vantrel0.OdometryIn", "127.0.0.1:2810/Vantrel0", "OdometryIn"},
      {"robot1.lan:2810/Vantrel0.OdometryOut3", "robot1.lan:2810/Vantrel0", "OdometryOut3"},
      {"robot1\\.lan/Vantrel0.OdometryIn", "robot1\\.lan/Vantrel0", "OdometryIn"},
      {"Vantrel0.OdometryIn", "Vantrel0", "OdometryIn"},
  };
  for (const Row& row : rows) {
    const PortAddress address = splitPortAddress(row.text);
    EXPECT_EQ(address.component, row.component) << row.text;
    EXPECT_EQ(address.port, row.port) << row.text;
  }
  // The second text has a dot, but it stands before the last slash and so does not count. The last
  // two have a dot with nothing on one side of it: both the component and the port must be
  // non-empty.
  for (const char* noPort : {"127.0.0.1:2810/Vantrel0", "robot1.lan/Vantrel0", "Vantrel0.", ".OdometryIn"}) {
    try {
      splitPortAddress(noPort);
      ADD_FAILURE() << noPort << " was taken";
    } catch (const ToolError& e) {
      EXPECT_EQ(std::string(e.what()), "\"" + std::string(noPort) +
                                           "\" names no port: write COMPONENT.PORT, e.g. "
                                           "127.0.0.1:2810/Vantrel0.OdometryIn");
    }
  }
}

TEST(Address, HostPortsAndNamingServices) {
  for (const char* yes : {"127.0.0.1:2810", "robot1.lan:2811", "[::1]:2810"})
    EXPECT_TRUE(isHostPort(yes)) << yes;
  // A trailing name, an empty host, a port that is not a number and one of six digits each
  // disqualify the text.
  for (const char* no : {"127.0.0.1", "127.0.0.1:2810/Vantrel0", ":2810", "host:http", "host:123456"})
    EXPECT_FALSE(isHostPort(no)) << no;

  // A bare HOST:PORT is completed with the NameService key, while text that is already a URI
  // passes through unchanged.
  EXPECT_EQ(namingServiceUri("127.0.0.1:2809"), "corbaloc::127.0.0.1:2809/NameService");
  EXPECT_EQ(namingServiceUri("corbaloc::h:1/NameService"), "corbaloc::h:1/NameService");
  EXPECT_EQ(namingServiceUri("IOR:00ab"), "IOR:00ab");
  // A host without a port is refused; no default port is filled in.
  EXPECT_THROW(namingServiceUri("robot1"), ToolError);

  // Printed names resolve again: the separators of a string name are escaped.
  EXPECT_EQ(escapeNameId("robot1.lan"), "robot1\\.lan");
  // The backslash is escaped along with the separator, or it would be read as an escape itself:
  // the five characters a/b\c become the seven characters a\/b\\c.
  EXPECT_EQ(escapeNameId("a/b\\c"), "a\\/b\\\\c");
  EXPECT_EQ(escapeNameId("Vantrel0"), "Vantrel0");
}

}  // namespace
}  // namespace vantrel::tools
