/*
 * Checks text-to-integer conversion, splitting and trimming. Each row of the conversion table runs
 * as its own test and starts from the same sentinel, so a refused text must show both in the
 * returned flag and in a value left alone.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "middleware/base/StringUtil.h"

namespace {

struct ConversionRow {
  const char* label;  // names the case in test listings, which cannot show blanks or tabs
  const char* text;
  bool ok;
  std::int32_t expected;  // the value afterwards; the untouched sentinel when !ok
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the row type's namespace.
void PrintTo(const ConversionRow& row, std::ostream* out) { *out << row.label; }

// Must differ from the result of each convertible row, or an untouched value would pass for a
// converted one.
constexpr std::int32_t kSentinel = 42;

class StringToLongTest : public ::testing::TestWithParam<ConversionRow> {};

TEST_P(StringToLongTest, ConvertsLikeStreamExtractionAndLeavesValueOnFailure) {
  const ConversionRow& row = GetParam();
  std::int32_t value = kSentinel;
  EXPECT_EQ(RTC::stringToLong(value, row.text), row.ok);
  EXPECT_EQ(value, row.expected);
}

// Labels become test names, so they must be unique and alphanumeric. The minimum is written as a
// subtraction because 2147483648 does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringToLongTest,
    ::testing::Values(
        ConversionRow{"LeadingBlank", " 7", true, 7}, ConversionRow{"TrailingLetters", "7abc", true, 7},
        ConversionRow{"LeadingTab", "\t9", true, 9}, ConversionRow{"PlusSign", "+5", true, 5},
        ConversionRow{"Negative", "-1", true, -1}, ConversionRow{"Zero", "0", true, 0},
        ConversionRow{"Max", "2147483647", true, 2147483647},
        ConversionRow{"Min", "-2147483648", true, -2147483647 - 1},
        ConversionRow{"AboveMax", "2147483648", false, kSentinel},
        ConversionRow{"BelowMin", "-2147483649", false, kSentinel},
        ConversionRow{"Huge", "99999999999", false, kSentinel},
        ConversionRow{"Letters", "abc", false, kSentinel}, ConversionRow{"Empty", "", false, kSentinel},
        ConversionRow{"BlanksOnly", "   ", false, kSentinel},
        ConversionRow{"SignOnly", "-", false, kSentinel}, ConversionRow{"Null", nullptr, false, kSentinel}),
    [](const ::testing::TestParamInfo<ConversionRow>& info) { return std::string(info.param.label); });

TEST(StringUtil, SplitKeepsEmptyFieldsAndTrimRemovesOuterSpaceOnly) {
  using Fields = std::vector<std::string>;
  EXPECT_EQ(RTC::split("conf.default.BranchNum", '.'), (Fields{"conf", "default", "BranchNum"}));
  // Three separators give four fields, the last one empty.
  EXPECT_EQ(RTC::split("a..b.", '.'), (Fields{"a", "", "b", ""}));
  EXPECT_EQ(RTC::split("", '.'), (Fields{""}));
  EXPECT_EQ(RTC::trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(RTC::trim(" \t "), "");
}

}  // namespace
