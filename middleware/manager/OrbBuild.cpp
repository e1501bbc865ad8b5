/*
 * Decides whether the ORB may start on the omniORB library in this process, by comparing an
 * integer the library exports with the level required here.
 */
#include "middleware/manager/OrbBuild.h"

#include <dlfcn.h>

namespace RTC {
namespace {

// Searches the libraries already loaded in global scope; it opens none.
const void* fromDynamicLinker(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }

}  // namespace

int loadedOmniOrbPatchLevel(SymbolLookup lookup) {
  const void* symbol = (lookup != nullptr ? lookup : fromDynamicLinker)("vantrel_omniorb_patch_level");
  // The symbol is a variable, not a function, so its address is read as an int.
  return symbol != nullptr ? *static_cast<const int*>(symbol) : 0;
}

Outcome checkOmniOrbBuild(bool allowStock, SymbolLookup lookup) {
  const int level = loadedOmniOrbPatchLevel(lookup);
  // With 4 required, 4 and 5 pass, 3 is reported as older and 0 as stock.
  if (level >= kOmniOrbPatchLevel) return Outcome::success();
  const std::string what = level == 0 ? "the stock omniORB library, which one malformed request can crash"
                                      : "an omniORB library with an older set of our fixes (level " +
                                            std::to_string(level) + ", this program needs " +
                                            std::to_string(kOmniOrbPatchLevel) + ")";
  if (allowStock) {
    // Still ok, so startOrb logs the reason and carries on.
    return Outcome{true, "warning: running on " + what + " (orb.allow_stock_omniorb is true)"};
  }
  return Outcome::failure(
      "this process runs on " + what +
      ": install ours with scripts/omniorb/build-patched-debs --install (scripts/bootstrap "
      "does), or accept the risk with --set orb.allow_stock_omniorb=true");
}

}  // namespace RTC
