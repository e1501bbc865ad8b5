// Which omniORB a server starts on: ours at the level it needs, or, with the user's word only, the
// stock library that one malformed request can crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "middleware/manager/OrbBuild.h"

namespace {

int g_level = 0;
const void* withLevel(const char* name) {
  return std::string(name) == "vantrel_omniorb_patch_level" && g_level != 0 ? &g_level : nullptr;
}

TEST(OmniOrbBuild, AServerStartsOnlyOnOurBuildAtItsLevelUnlessAllowed) {
  struct Case {
    const char* name;
    int level;  // 0: the symbol is missing, as in the stock library
    bool allow;
    bool ok;
    const char* says;  // in the reason; "" for none
  };
  const Case cases[] = {
      {"Ours", RTC::kOmniOrbPatchLevel, false, true, ""},
      {"Stock", 0, false, false, "the stock omniORB library, which one malformed request can crash: install"},
      {"StockAllowed", 0, true, true, "warning: running on the stock omniORB library"},
      {"OlderFixes", RTC::kOmniOrbPatchLevel - 1, false, false, "an older set of our fixes (level "},
  };
  for (const auto& c : cases) {
    g_level = c.level;
    EXPECT_EQ(RTC::loadedOmniOrbPatchLevel(withLevel), c.level) << c.name;
    const RTC::Outcome outcome = RTC::checkOmniOrbBuild(c.allow, withLevel);
    EXPECT_EQ(outcome.ok, c.ok) << c.name;
    if (c.says[0] == '\0') {
      EXPECT_EQ(outcome.reason, "") << c.name;
    } else {
      EXPECT_NE(outcome.reason.find(c.says), std::string::npos) << c.name << ": " << outcome.reason;
    }
    if (!c.ok) {
      EXPECT_NE(outcome.reason.find("orb.allow_stock_omniorb=true"), std::string::npos) << c.name;
    }
  }
}

// The library this test runs on is the one the suite's processes run on: it must be ours.
TEST(OmniOrbBuild, TheInstalledLibraryIsOurs) {
  const char* patched = std::getenv("VANTREL_PATCHED_OMNIORB");
  if (patched != nullptr && std::string(patched) == "0")
    GTEST_SKIP() << "VANTREL_PATCHED_OMNIORB=0: the stock one";
  EXPECT_GE(RTC::loadedOmniOrbPatchLevel(), RTC::kOmniOrbPatchLevel)
      << "omniORB without our fixes is installed: run scripts/omniorb/build-patched-debs --install";
}

}  // namespace
