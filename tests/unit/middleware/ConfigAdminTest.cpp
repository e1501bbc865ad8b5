#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "middleware/base/StringUtil.h"
#include "middleware/config/ConfigAdmin.h"
#include "middleware/config/ParameterRange.h"

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// Conversion function for the bindings below, with the same contract as `stringToLong`: the return
// value reports success. The word must match exactly, and a refused one leaves `value` untouched,
// which the "maybe" default below relies on.
bool toSwitch(bool& value, const char* text) {
  const std::string word = text;
  if (word != "on" && word != "off") {
    return false;
  }
  value = word == "on";
  return true;
}

// Declaration order matters: `conf_` refers to a node inside `profile_`, and `admin_` is built
// from `conf_` and `described_`, so each must follow what it uses. A test that writes
// `conf.default.X` through `profile_` writes `default.X` in the tree the admin reads. `described_`
// stays empty, so no range applies in these tests.
class ConfigAdminTest : public ::testing::Test {
 protected:
  RTC::Properties profile_;
  RTC::Properties& conf_ = profile_.getNode("conf");
  const RTC::Properties described_;
  RTC::ConfigAdmin admin_{conf_, described_};
  // Neither the default nor a value that a test sets, so a binding that failed to write the
  // variable would show.
  std::int32_t branchNum_ = -100;
};

TEST(Config, ApplyValueFallsBackToTheDefaultOnABadText) {
  static const char kName[] = "BranchNum";
  static const char kDefault[] = "4";
  std::int32_t variable = 0;
  RTC::Config<std::int32_t> param(kName, variable, kDefault, RTC::stringToLong);
  EXPECT_EQ(param.paramName, kName);
  EXPECT_EQ(param.defaultValue, kDefault);

  // Each refusal follows an accepted value other than 4, so the fallback is visible: 9 then "abc"
  // gives 4, 7 then "" gives 4.
  EXPECT_TRUE(param.applyValue("9"));
  EXPECT_EQ(variable, 9);
  EXPECT_FALSE(param.applyValue("abc"));
  EXPECT_EQ(variable, 4);
  EXPECT_TRUE(param.applyValue("7abc"));
  EXPECT_EQ(variable, 7);
  EXPECT_FALSE(param.applyValue(""));
  EXPECT_EQ(variable, 4);
}

TEST_F(ConfigAdminTest, SecondBindingOfANameIsRefusedAndChangesNothing) {
  ASSERT_TRUE(admin_.bindConfig("BranchNum", branchNum_, "4", RTC::stringToLong));
  EXPECT_EQ(branchNum_, 4);
  // Moves the parameter off its default, so that a second binding that applied either default, 4
  // or 9, would be seen.
  ASSERT_TRUE(admin_.setValue("BranchNum", "6").ok);

  std::int32_t other = -5;
  // The name alone decides: the binding is refused for a new variable and for the one already
  // bound.
  EXPECT_FALSE(admin_.bindConfig("BranchNum", other, "9", RTC::stringToLong));
  EXPECT_FALSE(admin_.bindConfig("BranchNum", branchNum_, "9", RTC::stringToLong));
  EXPECT_EQ(other, -5);
  EXPECT_EQ(branchNum_, 6);
  EXPECT_TRUE(admin_.isExist("BranchNum"));
  EXPECT_EQ(admin_.currentValues(), (Values{{"BranchNum", "6"}}));
}

TEST_F(ConfigAdminTest, DefaultThatDoesNotConvertBindsNothing) {
  std::int32_t rate = 13;
  EXPECT_FALSE(admin_.bindConfig("Rate", rate, "fast", RTC::stringToLong));
  EXPECT_EQ(rate, 13);
  EXPECT_FALSE(admin_.isExist("Rate"));
  EXPECT_TRUE(admin_.currentValues().empty());
  EXPECT_FALSE(admin_.setValue("Rate", "5").ok);

  // Starts as true because a conversion that wrote its result before refusing would turn it false.
  bool enabled = true;
  EXPECT_FALSE(admin_.bindConfig("Enabled", enabled, "maybe", toSwitch));
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(admin_.isExist("Enabled"));

  // A failed binding does not reserve the name, so a later one with a usable default succeeds.
  EXPECT_TRUE(admin_.bindConfig("Rate", rate, "10", RTC::stringToLong));
  EXPECT_EQ(rate, 10);
}

// Formatted extraction: a text that starts with a number is that number; one that does not is
// refused and the parameter is back at its default, whatever was accepted before.
TEST_F(ConfigAdminTest, RefusedTextRestoresTheDefaultAndSaysWhy) {
  struct Row {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  // Reading stops at the first character that cannot continue an integer, so "1e6" gives 1. The
  // last text is all digits but exceeds the 32-bit maximum of 2147483647, and counts as refused.
  const std::vector<Row> rows = {
      {" 7", true, 7}, {"7abc", true, 7}, {"1e6", true, 1}, {"-1", true, -1},
      {"0", true, 0},  {"abc", false, 4}, {"", false, 4},   {"99999999999", false, 4},
  };
  ASSERT_TRUE(admin_.bindConfig("BranchNum", branchNum_, "4", RTC::stringToLong));
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("text \"") + row.text + "\"");
    // 2 is neither the default nor the result of a row, so accepted and refused rows alike must
    // change the variable.
    ASSERT_TRUE(admin_.setValue("BranchNum", "2").ok);

    const RTC::ConfigResult result = admin_.setValue("BranchNum", row.text);
    EXPECT_EQ(result.ok, row.ok);
    EXPECT_EQ(branchNum_, row.value);
    // An accepted text is kept as it was written, while `valuesInForce` shows what it converted
    // to: "7abc" is listed as "7abc" and "7". After a refusal both show "4".
    const std::string current = row.ok ? row.text : "4";
    EXPECT_EQ(admin_.currentValues(), (Values{{"BranchNum", current}}));
    EXPECT_EQ(admin_.valuesInForce(), (Values{{"BranchNum", std::to_string(row.value)}}));
    // The set agrees with what is in force, so nothing brings the refused-over value back later.
    EXPECT_EQ(conf_.getProperty("default.BranchNum"), current);
    if (row.ok) {
      EXPECT_EQ(result.reason, "");
    } else {
      EXPECT_EQ(result.reason, std::string("BranchNum: \"") + row.text +
                                   "\" is not a valid value; it is back at its default \"4\"");
    }
  }
}

TEST_F(ConfigAdminTest, UnknownNameIsRefusedWithoutTouchingTheSets) {
  ASSERT_TRUE(admin_.bindConfig("BranchNum", branchNum_, "4", RTC::stringToLong));
  const RTC::ConfigAdmin::ConfigResult result = admin_.setValue("Branchnum", "3");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "no configuration parameter \"Branchnum\"");
  EXPECT_EQ(branchNum_, 4);
  // Still empty after the binding too: the default reaches the variable without being written into
  // a set.
  EXPECT_TRUE(conf_.leaves().empty());
}

TEST_F(ConfigAdminTest, UpdateAppliesTheActiveSetToBoundParametersOnly) {
  profile_.setProperty("conf.default.BranchNum", "6");
  // A set may hold names that nobody bound; this one causes no refusal and does not appear among
  // the current values.
  profile_.setProperty("conf.default.Unbound", "x");
  profile_.setProperty("conf.fast.BranchNum", "8");
  profile_.setProperty("conf.fast.Enabled", "on");
  bool enabled = false;
  ASSERT_TRUE(admin_.bindConfig("BranchNum", branchNum_, "4", RTC::stringToLong));
  ASSERT_TRUE(admin_.bindConfig("Enabled", enabled, "off", toSwitch));

  EXPECT_EQ(admin_.activeSet(), "default");
  EXPECT_TRUE(admin_.update().empty());
  EXPECT_EQ(branchNum_, 6);
  EXPECT_FALSE(enabled);  // not in the set: keeps its value
  EXPECT_EQ(admin_.currentValues(), (Values{{"BranchNum", "6"}, {"Enabled", "off"}}));

  // A refusal during `update` resets the variable but leaves the text in the set, as the last line
  // of this test confirms. `setValue` differs: it stores the default in the set.
  profile_.setProperty("conf.default.BranchNum", "many");
  const auto refusals = admin_.update();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].reason, "BranchNum: \"many\" is not a valid value; it is back at its default \"4\"");
  EXPECT_EQ(branchNum_, 4);

  EXPECT_FALSE(admin_.activateSet("missing"));
  EXPECT_EQ(admin_.activeSet(), "default");
  ASSERT_TRUE(admin_.activateSet("fast"));
  EXPECT_EQ(branchNum_, 4) << "activation alone applies nothing";
  EXPECT_TRUE(admin_.update().empty());
  EXPECT_EQ(branchNum_, 8);
  EXPECT_TRUE(enabled);

  // `setValue` writes into the active set, now "fast", and leaves the other set alone.
  ASSERT_TRUE(admin_.setValue("BranchNum", "3").ok);
  EXPECT_EQ(profile_.getProperty("conf.fast.BranchNum"), "3");
  EXPECT_EQ(profile_.getProperty("conf.default.BranchNum"), "many");
}

// The longest text a value takes, one byte more, and one of nearly the whole message size (that
// one was once accepted, as 4, and then no reply that lists the configuration fitted a message).
const std::string kAtTheLengthBound = std::string(4095, '0') + "4";
// 4096 zeros and the digit make 4097 bytes. Leading zeros keep the number at 4, so length is the
// sole ground for refusal. The cases below hold bare pointers into these strings, which must
// therefore outlive the tests.
const std::string kOverTheLengthBound = std::string(4096, '0') + "4";
const std::string kNearlyTheMessageSize = std::string(4194000, '0') + "4";

// A described range refuses what lies outside it, reading the text as the parameter's type reads it;
// the reason names the range, and the parameter keeps its value. So does a text too long for any
// value, whatever the range.
struct RangeCase {
  const char* name;
  const char* type;
  const char* range;
  const char* text;
  bool accepted;
  const char* reason = nullptr;  // refused: the range's reason unless given
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class ConfigAdminRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ConfigAdminRange, RefusesOutsideTheDescribedRangeWithTheRangeInTheReason) {
  const RangeCase& c = GetParam();
  RTC::Properties profile;
  RTC::Properties& conf = profile.getNode("conf");
  RTC::Properties described;
  described.setProperty("Count.type", c.type);
  described.setProperty("Count.range", c.range);
  RTC::ConfigAdmin admin(conf, described);
  std::int32_t count = 0;
  ASSERT_TRUE(admin.bindConfig("Count", count, "5", RTC::stringToLong));
  const RTC::ConfigResult result = admin.setValue("Count", c.text);
  EXPECT_EQ(result.ok, c.accepted) << result.reason;
  if (c.accepted) return;
  // For the case "Below" this gives: Count: "-1" is outside its range 0..10.
  EXPECT_EQ(result.reason, c.reason != nullptr
                               ? std::string(c.reason)
                               : std::string("Count: \"") + c.text + "\" is outside its range " + c.range);
  // One expectation serves both kinds of refusal: the value in force and the default are both 5
  // here.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(admin.currentValues(), (Values{{"Count", "5"}}));
}

// The described type governs how the range check reads a text, even though the bound variable is
// an int32 throughout: as a double "1e6" is 1000000 and exceeds 10. The last case has an empty
// range, which shows that the length limit needs none.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigAdminRange,
    ::testing::Values(
        RangeCase{"Inside", "int32", "0..10", "10", true}, RangeCase{"Below", "int32", "0..10", "-1", false},
        RangeCase{"Above", "int32", "0..10", "11", false},
        RangeCase{"OpenTop", "int32", "1..", "2000000000", true},
        RangeCase{"OpenBottom", "int32", "..3", "-70", true},
        // formatted extraction reads "1e6" as 1, as the parameter itself does
        RangeCase{"IntegerReadLikeItsConversion", "int32", "0..10", "1e6", true},
        RangeCase{"DoubleReadWhole", "double", "0..10", "1e6", false},
        RangeCase{"NotANumberIsLeftToTheConversion", "int32", "0..10", "abc", false,
                  "Count: \"abc\" is not a valid value; it is back at its default \"5\""},
        RangeCase{"MalformedRangeLocksNothing", "int32", "zero..ten", "7", true},
        RangeCase{"AtTheLengthBound", "int32", "0..10", kAtTheLengthBound.c_str(), true},
        RangeCase{"OverTheLengthBound", "int32", "0..10", kOverTheLengthBound.c_str(), false,
                  "Count: a text of 4097 bytes is longer than the 4096 a configuration value may "
                  "hold; \"5\" stays"},
        RangeCase{"NearlyTheMessageSize", "int32", "", kNearlyTheMessageSize.c_str(), false,
                  "Count: a text of 4194001 bytes is longer than the 4096 a configuration value "
                  "may hold; \"5\" stays"}),
    [](const auto& info) { return std::string(info.param.name); });

// A text too long for any value is not left in the set it came in, where every profile of the
// component would carry it.
TEST_F(ConfigAdminTest, UpdateTakesAnOverlongTextOutOfTheSet) {
  ASSERT_TRUE(admin_.bindConfig("BranchNum", branchNum_, "4", RTC::stringToLong));
  // The overlong text would convert to 4, which is also the default, so only a 6 proves that the
  // value in force was kept and written back over the text in the set.
  ASSERT_TRUE(admin_.setValue("BranchNum", "6").ok);
  profile_.setProperty("conf.default.BranchNum", kOverTheLengthBound);
  const auto refusals = admin_.update();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].reason.find("4096"), std::string::npos) << refusals[0].reason;
  EXPECT_EQ(branchNum_, 6);
  EXPECT_EQ(profile_.getProperty("conf.default.BranchNum"), "6");
}

TEST(ConfigAdminDescription, SetOfWordsIsARange) {
  RTC::Properties profile;
  RTC::Properties& conf = profile.getNode("conf");
  conf.setProperty("default.Mode", "off");
  RTC::Properties described;
  described.setProperty("Mode.range", "on|off");
  RTC::ConfigAdmin admin(conf, described);
  bool mode = false;
  ASSERT_TRUE(admin.bindConfig("Mode", mode, "on", toSwitch));
  EXPECT_FALSE(admin.setValue("Mode", "maybe").ok);
  EXPECT_TRUE(admin.setValue("Mode", "off").ok);
  EXPECT_EQ(admin.activeSet(), "default");
  EXPECT_TRUE(RTC::isWellFormedRange("0..10"));
  EXPECT_TRUE(RTC::isWellFormedRange("a|b"));
  // The range text of the case "MalformedRangeLocksNothing", where a range that is not well formed
  // lets 7 through.
  EXPECT_FALSE(RTC::isWellFormedRange("zero..ten"));
}

}  // namespace
