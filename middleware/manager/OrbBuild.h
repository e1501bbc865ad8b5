#pragma once

#include <string>

#include "middleware/base/Outcome.h"

namespace RTC {

// The level of omniORB fixes (scripts/omniorb) this middleware is built to run on: our build of the
// library exports it as vantrel_omniorb_patch_level.
constexpr int kOmniOrbPatchLevel = 4;

// What the loaded library says of itself: its patch level, or 0 for a library without the symbol
// (the stock build). `lookup` finds an exported symbol; the default asks the dynamic linker.
using SymbolLookup = const void* (*)(const char* name);
int loadedOmniOrbPatchLevel(SymbolLookup lookup = nullptr);

// Whether a server may start on the loaded omniORB. A library below kOmniOrbPatchLevel fails with
// one line saying what to install, unless `allowStock` (orb.allow_stock_omniorb): then the outcome
// is ok and `reason` holds the warning to log.
Outcome checkOmniOrbBuild(bool allowStock, SymbolLookup lookup = nullptr);

}  // namespace RTC
