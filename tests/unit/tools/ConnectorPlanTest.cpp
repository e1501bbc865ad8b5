// The wiring rules of a system file: which existing connector is the one a connection asks for,
// and which of the connectors found between two ports stay, go, or are made anew.
#include "tools/client/ConnectorPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::tools {
namespace {

// Both ends are fixed, because sameKind() and kindText() are tested on the kind of a connection,
// not on where it leads. An empty rate or push call stands for a choice left out of the file.
SystemFile::Connection connection(const std::string& dataflow, const std::string& subscription,
                                  const std::string& rate = "", const std::string& pushCall = "") {
  SystemFile::Connection c;
  c.from = "src/Source0.Out";
  c.to = "hub/Hub0.In";
  c.dataflow = dataflow;
  c.subscription = subscription;
  c.pushRate = rate;
  c.pushCall = pushCall;
  return c;
}

// Takes its arguments in the same order as connection(), so that in a table row the existing
// connector and the wanted one can be compared position by position.
ConnectorView view(const std::string& id, const std::string& dataflow, const std::string& subscription,
                   const std::string& rate = "", const std::string& pushCall = "") {
  ConnectorView v;
  v.id = id;
  v.dataflow = dataflow;
  v.subscription = subscription;
  v.pushRate = rate;
  v.pushCall = pushCall;
  return v;
}

// A field counts only where the wiring would read it. Pull makes subscription and rate irrelevant,
// so an existing Pull with New and 5 still matches a bare Pull. The rate matters for Periodic
// alone, and there as a number: 10.0 equals 10, while "fast" matches no rate. A missing push call
// equals twoway, whichever side leaves it out.
TEST(ConnectorPlan, AConnectorIsTheConnectionsKindOnlyWhenEveryChoiceOfTheFileAgrees) {
  struct Row {
    const char* what;
    ConnectorView existing;
    SystemFile::Connection wanted;
    bool same;
  };
  const std::vector<Row> rows = {
      {"push new", view("a", "Push", "New"), connection("Push", "New"), true},
      {"another subscription", view("a", "Push", "Flush"), connection("Push", "New"), false},
      {"pull against push", view("a", "Pull", ""), connection("Push", "New"), false},
      {"pull ignores what push would choose", view("a", "Pull", "New", "5"), connection("Pull", ""), true},
      {"the same rate written otherwise", view("a", "Push", "Periodic", "10.0"),
       connection("Push", "Periodic", "10"), true},
      {"another rate", view("a", "Push", "Periodic", "20"), connection("Push", "Periodic", "10"), false},
      {"a rate that is no number", view("a", "Push", "Periodic", "fast"),
       connection("Push", "Periodic", "10"), false},
      {"a rate only Periodic reads", view("a", "Push", "New", "20"), connection("Push", "New", "10"), true},
      {"no push call is two-way, on the port", view("a", "Push", "New", "", ""),
       connection("Push", "New", "", "twoway"), true},
      {"no push call is two-way, in the file", view("a", "Push", "New", "", "twoway"),
       connection("Push", "New"), true},
      {"oneway against two-way", view("a", "Push", "New", "", "oneway"), connection("Push", "New"), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(sameKind(row.existing, row.wanted), row.same) << row.what;
  }
}

// A connector is kept when both ports list its id and it is of the wanted kind; what remains is
// dropped at the port that lists it. With a and b both right, a stays: it is first in the
// out-port's list though second in the in-port's.
TEST(ConnectorPlan, OneConnectorBothEndsKnowStaysAndEveryOtherIsStale) {
  const SystemFile::Connection wanted = connection("Push", "New");
  struct Row {
    const char* what;
    std::vector<ConnectorView> outSide;
    std::vector<ConnectorView> inSide;
    std::string keep;
    std::vector<std::string> dropOut;
    std::vector<std::string> dropIn;
    // Counts connectors, not list entries: the id a dropped at both ports is one stale connector,
    // while a at one port and b at the other are two.
    std::size_t stale;
  };
  const std::vector<Row> rows = {
      {"nothing there: connect", {}, {}, "", {}, {}, 0},
      {"in place: left alone", {view("a", "Push", "New")}, {view("a", "Push", "New")}, "a", {}, {}, 0},
      // The hub restarted: the source still holds the connector, the new hub knows nothing of it.
      {"only the out-port knows it", {view("a", "Push", "New")}, {}, "", {"a"}, {}, 1},
      {"only the in-port knows it", {}, {view("a", "Push", "New")}, "", {}, {"a"}, 1},
      {"both know one of another kind: one stale connector, made anew",
       {view("a", "Push", "Flush")},
       {view("a", "Push", "Flush")},
       "",
       {"a"},
       {"a"},
       1},
      {"a duplicate beside the right one goes",
       {view("a", "Push", "New"), view("b", "Push", "New")},
       {view("b", "Push", "New"), view("a", "Push", "New")},
       "a",
       {"b"},
       {"b"},
       1},
      {"the right kind after a wrong one is found",
       {view("a", "Push", "Flush"), view("b", "Push", "New")},
       {view("a", "Push", "Flush"), view("b", "Push", "New")},
       "b",
       {"a"},
       {"a"},
       1},
      {"halves of two lost connections",
       {view("a", "Push", "New")},
       {view("b", "Push", "New")},
       "",
       {"a"},
       {"b"},
       2},
  };
  // The drop lists are compared as ordered vectors, so a row fixes the order of the ids as well as
  // which ids are in it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ConnectorPlan plan = planConnectors(row.outSide, row.inSide, wanted);
    EXPECT_EQ(plan.keep, row.keep);
    EXPECT_EQ(plan.dropOut, row.dropOut);
    EXPECT_EQ(plan.dropIn, row.dropIn);
    EXPECT_EQ(plan.stale, row.stale);
  }
}

// The text shows what sets a connection apart from the default: a Periodic rate gets its unit, and
// oneway is appended after a comma. An explicit twoway is left out, so it reads the same as a
// connection that names no push call.
TEST(ConnectorPlan, KindsAreNamedAsReportsNameThem) {
  EXPECT_EQ(kindText(connection("Pull", "")), "Pull");
  EXPECT_EQ(kindText(connection("Push", "New")), "Push New");
  EXPECT_EQ(kindText(connection("Push", "Periodic", "50", "oneway")), "Push Periodic 50 Hz, oneway");
  EXPECT_EQ(kindText(connection("Push", "Flush", "", "twoway")), "Push Flush");
}

}  // namespace
}  // namespace vantrel::tools
