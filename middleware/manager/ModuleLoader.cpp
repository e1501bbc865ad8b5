#include "middleware/manager/ModuleLoader.h"

#include <dlfcn.h>

#include <exception>

#include <omniORB4/CORBA.h>

#include "middleware/base/Log.h"
#include "middleware/base/StringUtil.h"
#include "middleware/manager/Manager.h"

namespace RTC {

std::vector<ModuleLoader::Entry> ModuleLoader::parse(const std::string& list) {
  std::vector<Entry> entries;
  for (const std::string& field : split(list, ',')) {
    const std::string text = trim(field);
    if (text.empty()) continue;
    const auto colon = text.find_last_of(':');
    if (colon == std::string::npos) {
      entries.push_back(Entry{text, ""});
    } else {
      entries.push_back(Entry{trim(text.substr(0, colon)), trim(text.substr(colon + 1))});
    }
  }
  return entries;
}

Outcome ModuleLoader::load(const Entry& entry) {
  if (entry.path.empty() || entry.initFunction.empty()) {
    return Outcome::failure("an entry is PATH:INIT_FUNCTION");
  }
  // RTLD_NOW: a symbol that the module needs and the process lacks fails here, named, rather than
  // at its first call. RTLD_LOCAL: modules may use the same names for classes of their own.
  void* handle = ::dlopen(entry.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return Outcome::failure(reason != nullptr ? reason : "cannot be opened");
  }
  void* symbol = ::dlsym(handle, entry.initFunction.c_str());
  if (symbol == nullptr) {
    ::dlclose(handle);
    return Outcome::failure("it has no function " + entry.initFunction +
                            " (an init function is declared extern \"C\")");
  }
  const auto init = reinterpret_cast<Manager::ModuleInitProc>(symbol);
  // A throwing init function may have registered factories already: the module stays loaded.
  try {
    init(&manager_);
  } catch (const std::exception& e) {
    return Outcome::failure(entry.initFunction + " threw: " + e.what());
  } catch (const CORBA::Exception& e) {
    return Outcome::failure(entry.initFunction + " threw CORBA::" + e._name());
  } catch (...) {
    return Outcome::failure(entry.initFunction + " threw");
  }
  return Outcome::success();
}

std::size_t ModuleLoader::loadAll(const std::string& list) {
  std::size_t loaded = 0;
  for (const Entry& entry : parse(list)) {
    const Outcome loadedEntry = load(entry);
    if (loadedEntry.ok) {
      ++loaded;
    } else {
      const std::string name =
          entry.initFunction.empty() ? entry.path : entry.path + ":" + entry.initFunction;
      logLine("module " + name + " skipped: " + loadedEntry.reason);
    }
  }
  return loaded;
}

}  // namespace RTC
