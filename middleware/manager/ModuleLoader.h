#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "middleware/base/Outcome.h"

namespace RTC {

class Manager;

// Loads component modules into the manager's process, so that several components share one
// process: shared libraries whose init function registers factories and creates components.
//
// The list is the configuration key "manager.modules": entries PATH:FUNCTION separated by commas
// (a YAML sequence arrives joined by commas). PATH is what dlopen takes: a file when it holds a
// slash (relative to the working directory), else a name looked up on the library search path.
// FUNCTION is the module's init function, `extern "C" void FUNCTION(RTC::Manager*)`.
//
// A module links the middleware's shared libraries; the loader finds the host's copy of them
// already loaded, so a module's components use the host's manager, ORB and type codes.
//
// Modules stay loaded until the process ends: their components, factories and code are in use
// until the manager's shutdown, and nothing is gained by unloading them then.
//
// Threads: the manager's main thread.
class ModuleLoader {
 public:
  struct Entry {
    std::string path;
    std::string initFunction;  // empty when the entry names none
  };

  // The entries in order, split at each entry's last colon; blanks around entries, paths and
  // function names are dropped, empty entries skipped.
  static std::vector<Entry> parse(const std::string& list);

  explicit ModuleLoader(Manager& manager) : manager_(manager) {}

  // Opens the module and calls its init function. Fails with a one-line reason when the entry is
  // incomplete, the library does not load, it has no such function, or the function throws.
  Outcome load(const Entry& entry);

  // Loads every entry of the list in order. Each failure costs one line on standard error and the
  // others load all the same. Returns how many loaded.
  std::size_t loadAll(const std::string& list);

 private:
  Manager& manager_;
};

}  // namespace RTC
