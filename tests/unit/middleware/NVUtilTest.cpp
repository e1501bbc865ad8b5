/*
 * Checks NVUtil's work on SDOPackage::NVList: lookup by name, appending, conversion to and from
 * RTC::Properties, and the text shown for a list. A global test environment brings the ORB up
 * before the first test and destroys it after the last, as the lists hold CORBA anys. Several
 * tests read the six-entry list of connectorProperties(), in which entries 0 and 4 share a name
 * and entries 2, 3 and 5 are not strings, so the positions and counts expected below depend on its
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "BasicTypes.hh"
#include "DataPort.hh"
#include "middleware/base/NVUtil.h"

namespace {

// omniORB sets up its character code sets in ORB_init; until then copying an any that holds a
// string crashes. The middleware's manager initialises the ORB before anything builds a list.
class OrbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    int argc = 0;
    orb_ = CORBA::ORB_init(argc, nullptr);
  }
  void TearDown() override {
    // The ORB is destroyed first, while the reference is still held. Setting it to nil then leaves
    // nothing for the destructor to release.
    orb_->destroy();
    orb_ = CORBA::ORB::_nil();
  }

 private:
  CORBA::ORB_var orb_;
};

::testing::Environment* const kOrb = ::testing::AddGlobalTestEnvironment(new OrbEnvironment);

// A connector's properties as peers send them: strings, a number, an object reference, a record,
// and a name given twice (the first entry is the one that counts).
SDOPackage::NVList connectorProperties() {
  SDOPackage::NVList list;
  NVUtil::appendString(list, "dataport.dataflow_type", "Push");
  NVUtil::appendString(list, "dataport.interface_type", "CORBA_Any");
  CORBA::Any number;
  number <<= static_cast<CORBA::Long>(5);
  NVUtil::appendAny(list, "count", number);
  CORBA::Any reference;
  // A nil reference inserted this way still carries its interface type in the any, which is why
  // describe() can show <objref InPortAny>.
  reference <<= RTC::InPortAny::_nil();
  NVUtil::appendAny(list, "dataport.corba_any.inport_ref", reference);
  NVUtil::appendString(list, "dataport.dataflow_type", "Pull");
  CORBA::Any stamp;
  stamp <<= RTC::Time{1, 2};
  // Growing a sequence keeps its elements, so the five entries so far stay and the new one goes to
  // index 5.
  list.length(list.length() + 1);
  list[list.length() - 1] = NVUtil::newNV("stamp", stamp);
  return list;
}

TEST(NVUtil, LookupsTakeTheFirstEntryOfANameAndOnlyStringsAsStrings) {
  struct Row {
    const char* name;
    CORBA::Long index;
    bool isString;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"dataport.dataflow_type", 0, true, "Push"},
      {"dataport.interface_type", 1, true, "CORBA_Any"},
      {"count", 2, false, ""},
      {"dataport.corba_any.inport_ref", 3, false, ""},
      {"stamp", 5, false, ""},
      {"missing", -1, false, ""},
      {"Count", -1, false, ""},
  };
  const SDOPackage::NVList list = connectorProperties();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A name that is absent gives -1, and "Count" shows that case matters. An entry that exists
    // but holds no string is found by index, yet reads as empty text.
    EXPECT_EQ(NVUtil::find_index(list, row.name), row.index);
    EXPECT_EQ(NVUtil::isString(list, row.name), row.isString);
    EXPECT_EQ(NVUtil::toString(list, row.name), row.text);
  }
  EXPECT_EQ(NVUtil::find_index(SDOPackage::NVList(), "any"), -1);
}

TEST(NVUtil, IsStringValueMatchesOnlyAnEqualStringExactly) {
  struct Row {
    const char* name;
    const char* value;
    bool expected;
  };
  const std::vector<Row> rows = {
      {"dataport.dataflow_type", "Push", true},
      {"dataport.dataflow_type", "Pull", false},  // a later entry of the name does not count
      {"dataport.dataflow_type", "push", false},
      {"dataport.dataflow_type", "Push ", false},
      {"dataport.dataflow_type", "Pus", false},
      {"dataport.interface_type", "CORBA_Any", true},
      {"count", "5", false},
      {"dataport.corba_any.inport_ref", "", false},
      {"stamp", "", false},
      {"missing", "", false},
  };
  const SDOPackage::NVList list = connectorProperties();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " = " + row.value);
    // A value that is not a string never matches: the number 5 does not equal "5", and the record
    // does not equal empty text.
    EXPECT_EQ(NVUtil::isStringValue(list, row.name, row.value), row.expected);
  }
}

TEST(NVUtil, AppendAddsEveryEntryAtTheEndInOrder) {
  SDOPackage::NVList to;
  NVUtil::appendString(to, "first", "1");
  NVUtil::append(to, connectorProperties());
  // One entry plus the six appended ones; the repeated name is kept twice and not merged.
  ASSERT_EQ(to.length(), 7u);
  EXPECT_STREQ(static_cast<const char*>(to[0].name), "first");
  EXPECT_STREQ(static_cast<const char*>(to[1].name), "dataport.dataflow_type");
  EXPECT_STREQ(static_cast<const char*>(to[6].name), "stamp");
  EXPECT_TRUE(NVUtil::isStringValue(to, "dataport.interface_type", "CORBA_Any"));

  // Source and target are the same list here, so the number of entries to copy must be fixed
  // before the list grows. The 7 entries become 14, and the copy of index 0 lands at index 7.
  NVUtil::append(to, to);
  ASSERT_EQ(to.length(), 14u);
  EXPECT_EQ(NVUtil::toString(to, "first"), "1");
  EXPECT_STREQ(static_cast<const char*>(to[7].name), "first");
}

TEST(NVUtil, PropertiesTravelAsDottedStringEntriesAndBack) {
  RTC::Properties props;
  props.setProperty("dataport.dataflow_type", "Push");
  props.setProperty("dataport.subscription_type", "New");
  props.setProperty("port.port_type", "DataOutPort");

  SDOPackage::NVList list;
  NVUtil::appendString(list, "stale", "x");
  NVUtil::copyFromProperties(list, props);
  ASSERT_EQ(list.length(), 3u);
  EXPECT_EQ(NVUtil::find_index(list, "stale"), -1) << "the list becomes a copy of the tree";
  EXPECT_STREQ(static_cast<const char*>(list[1].name), "dataport.subscription_type");
  EXPECT_TRUE(NVUtil::isStringValue(list, "port.port_type", "DataOutPort"));

  // Going to a list and back must lose neither a value nor the order of the leaves.
  EXPECT_EQ(NVUtil::toProperties(list).leaves(), props.leaves());

  // Only strings enter the tree, so the number, the reference and the record drop out. Of the two
  // dataflow_type entries the first one wins: the result holds Push, not Pull.
  const RTC::Properties fromPeer = NVUtil::toProperties(connectorProperties());
  using Leaves = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(fromPeer.leaves(),
            (Leaves{{"dataport.dataflow_type", "Push"}, {"dataport.interface_type", "CORBA_Any"}}));
}

TEST(NVUtil, DescribeShowsStringsAndTheTypeOfOtherValues) {
  // Unlike the lookups, describe() shows each entry, so the second dataflow_type appears as well.
  EXPECT_EQ(NVUtil::describe(connectorProperties()),
            "dataport.dataflow_type=Push, dataport.interface_type=CORBA_Any, count=<long>, "
            "dataport.corba_any.inport_ref=<objref InPortAny>, dataport.dataflow_type=Pull, "
            "stamp=<struct Time>");
  SDOPackage::NVList list;
  NVUtil::appendAny(list, "nothing", CORBA::Any());
  // A null name and a null value are stored as empty strings, which leaves only the "=" in the
  // description.
  NVUtil::appendString(list, nullptr, nullptr);
  EXPECT_EQ(NVUtil::describe(list), "nothing=<null>, =");
  EXPECT_EQ(NVUtil::describe(SDOPackage::NVList()), "");
}

}  // namespace
