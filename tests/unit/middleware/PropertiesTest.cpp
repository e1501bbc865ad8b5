/*
 * Checks RTC::Properties, a tree of named nodes addressed by dotted keys. The tests cover reading
 * it from a flat table, looking up and creating nodes, copying, assigning and merging. Most
 * compare leaves(), which flattens the tree into key and value pairs and so shows content and
 * order at once. Others compare node addresses, because callers may hold a reference to a node
 * while the tree around it changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "middleware/base/Properties.h"

namespace {

using Leaves = std::vector<std::pair<std::string, std::string>>;

// Keys and values alternate. Three pairs are followed by an empty key, and the pair after it must
// not be read.
const char* const kProfile[] = {
    "type_name", "Vantrel", "conf.default.BranchNum", "4", "max_instance", "1", "", "",
    "after.end", "ignored"};

TEST(Properties, TableReadingStopsAtTheEmptyKeyOrAfterCountElements) {
  struct Row {
    // Counts array elements, not pairs: 4 takes two pairs, while 3 takes one pair and drops the
    // key left without a value. The first row's count is far beyond the table, so there only the
    // empty key can end the reading.
    long count;
    Leaves expected;
  };
  const std::vector<Row> rows = {
      {2147483647, {{"type_name", "Vantrel"}, {"conf.default.BranchNum", "4"}, {"max_instance", "1"}}},
      {4, {{"type_name", "Vantrel"}, {"conf.default.BranchNum", "4"}}},
      // A key whose value lies beyond the count is not taken.
      {3, {{"type_name", "Vantrel"}}},
      {0, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.count);
    EXPECT_EQ(RTC::Properties(kProfile, row.count).leaves(), row.expected);
  }
}

TEST(Properties, DottedKeysAddressNestedNodes) {
  RTC::Properties props(kProfile);
  EXPECT_EQ(props.getProperty("conf.default.BranchNum"), "4");
  const RTC::Properties* conf = props.findNode("conf");
  ASSERT_NE(conf, nullptr);
  // Keys are relative to the node they are asked of, so the "conf." prefix is gone here.
  EXPECT_EQ(conf->getProperty("default.BranchNum"), "4");
  ASSERT_EQ(conf->children().size(), 1u);
  EXPECT_EQ(conf->children()[0]->name(), "default");
  // Blanks around segments and empty segments do not make new keys.
  EXPECT_EQ(props.getProperty(" conf . default..BranchNum "), "4");
  EXPECT_EQ(props.findNode(""), &props);

  EXPECT_EQ(props.getProperty("conf.default.Missing"), "");
  // The fallback is used only when the key is absent; a key with a value ignores it.
  EXPECT_EQ(props.getProperty("conf.default.Missing", "7"), "7");
  EXPECT_EQ(props.getProperty("conf.default.BranchNum", "7"), "4");
  EXPECT_FALSE(props.hasKey("conf.default.Missing"));
  EXPECT_EQ(props.findNode("conf.default.Missing"), nullptr);
  EXPECT_FALSE(props.hasKey("conf.default.Missing")) << "lookups must not create nodes";
}

TEST(Properties, IndexCreatesAnEmptyValueAndLeavesAnExistingOne) {
  RTC::Properties props;
  // Unlike getProperty(), indexing creates the key, so merely reading it this way changes the
  // tree.
  EXPECT_EQ(props["a.b"], "");
  EXPECT_TRUE(props.hasKey("a.b"));
  props["a.b"] = "1";
  EXPECT_EQ(props["a.b"], "1");
  props.setProperty("a.b", "2");
  EXPECT_EQ(props.getProperty("a.b"), "2");
}

TEST(Properties, GetNodeCreatesOnceAndStaysAtTheSameAddress) {
  RTC::Properties props;
  // This reference is kept while 64 siblings are added at the same level; it must still name the
  // same node afterwards.
  RTC::Properties& conf = props.getNode("conf");
  conf.setProperty("default.x", "1");
  for (int i = 0; i < 64; ++i) {
    props.setProperty("sibling" + std::to_string(i), "v");  // would move nodes held by value
  }
  EXPECT_EQ(&props.getNode("conf"), &conf);
  EXPECT_EQ(props.findNode("conf"), &conf);
  EXPECT_EQ(props.getProperty("conf.default.x"), "1");
}

TEST(Properties, CopiesAreDeepAndIndependent) {
  RTC::Properties original(kProfile);
  RTC::Properties copy(original);
  // Changes a nested value, so a copy that shared its child nodes with the original would be
  // noticed.
  copy.setProperty("conf.default.BranchNum", "9");
  copy.setProperty("extra", "1");
  EXPECT_EQ(original.getProperty("conf.default.BranchNum"), "4");
  EXPECT_FALSE(original.hasKey("extra"));

  RTC::Properties assigned;
  assigned = original;
  original.setProperty("type_name", "Other");
  EXPECT_EQ(assigned.getProperty("type_name"), "Vantrel");
  EXPECT_EQ(assigned.leaves().size(), 3u);
}

TEST(Properties, AssignmentKeepsNodesPresentInBothTreesInPlace) {
  RTC::Properties props;
  props.setProperty("conf.default.BranchNum", "4");
  props.setProperty("gone.x", "1");
  RTC::Properties& conf = props.getNode("conf");

  RTC::Properties incoming;
  incoming.setProperty("conf.default.BranchNum", "2");
  incoming.setProperty("new", "n");
  // The three cases at once: `conf` is in both trees and is updated in place, `gone` is only in
  // the old one and disappears, `new` is only in the incoming one and is added.
  props = incoming;

  EXPECT_EQ(&props.getNode("conf"), &conf);
  EXPECT_EQ(conf.getProperty("default.BranchNum"), "2");
  EXPECT_EQ(props.leaves(), (Leaves{{"conf.default.BranchNum", "2"}, {"new", "n"}}));
  // Lookups follow the new children, not the old ones' places.
  EXPECT_FALSE(props.hasKey("gone"));
  // The same keys in the opposite order: nodes have to be matched by name, since matching by
  // position would give `conf` the content of `new`.
  RTC::Properties reordered;
  reordered.setProperty("new", "m");
  reordered.setProperty("conf.default.BranchNum", "3");
  props = reordered;
  EXPECT_EQ(props.getProperty("new"), "m");
  EXPECT_EQ(props.getProperty("conf.default.BranchNum"), "3");
  EXPECT_EQ(&props.getNode("conf"), &conf);

  // Assigning a node of the same tree to its root must not read freed nodes.
  props = props.getNode("conf");
  // The content of `conf` has moved up to the root and the tree has no `conf` node any more, so
  // the reference `conf` must not be used from here on.
  EXPECT_EQ(props.leaves(), (Leaves{{"default.BranchNum", "3"}}));
}

TEST(Properties, LeavesFollowCreationOrderAndIncludeValuedInnerNodes) {
  RTC::Properties props;
  props.setProperty("z", "1");
  props.setProperty("a.y", "2");
  props["empty"];
  // The node was already created by "a.y", so it keeps its place after "z". Its own value is
  // listed before those of its children.
  props.setProperty("a", "inner");
  props.setProperty("a.b.c", "3");
  props.setProperty("z", "4");  // an update keeps the key's place
  EXPECT_EQ(props.leaves(),
            (Leaves{{"z", "4"}, {"a", "inner"}, {"a.y", "2"}, {"a.b.c", "3"}, {"empty", ""}}));
  // Called on an inner node, leaves() gives keys relative to it and leaves out the node's own
  // value "inner".
  EXPECT_EQ(props.findNode("a")->leaves(), (Leaves{{"y", "2"}, {"b.c", "3"}}));
}

TEST(Properties, MergeOverridesAndAddsButKeepsOtherKeys) {
  RTC::Properties props;
  props.setProperty("conf.default.BranchNum", "4");
  props.setProperty("ec.rate", "1000");
  RTC::Properties file;
  file.setProperty("ec.rate", "500");
  file.setProperty("ec.kind", "event");
  props.merge(file);
  EXPECT_EQ(props.leaves(),
            (Leaves{{"conf.default.BranchNum", "4"}, {"ec.rate", "500"}, {"ec.kind", "event"}}));
  // Merging a tree into itself must neither add keys nor upset the walk over its nodes.
  props.merge(props);
  EXPECT_EQ(props.leaves().size(), 3u);
}

}  // namespace
