#include "middleware/ModuleLoader.h"

#include <dlfcn.h>

#include <exception>

#include <omniORB4/CORBA.h>

#include "middleware/Log.h"
#include "middleware/Manager.h"
#include "middleware/StringUtil.h"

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

bool ModuleLoader::load(const Entry& entry, std::string& error) {
  if (entry.path.empty() || entry.initFunction.empty()) {
    error = "an entry is PATH:INIT_FUNCTION";
    return false;
  }
  // RTLD_NOW: a symbol that the module needs and the process lacks fails here, named, rather than
  // at its first call. RTLD_LOCAL: modules may use the same names for classes of their own.
  void* handle = ::dlopen(entry.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    error = reason != nullptr ? reason : "cannot be opened";
    return false;
  }
  void* symbol = ::dlsym(handle, entry.initFunction.c_str());
  if (symbol == nullptr) {
    error = "it has no function " + entry.initFunction + " (an init function is declared extern \"C\")";
    ::dlclose(handle);
    return false;
  }
  const auto init = reinterpret_cast<Manager::ModuleInitProc>(symbol);
  // A throwing init function may have registered factories already: the module stays loaded.
  try {
    init(&manager_);
  } catch (const std::exception& e) {
    error = entry.initFunction + " threw: " + e.what();
    return false;
  } catch (const CORBA::Exception& e) {
    error = entry.initFunction + " threw CORBA::" + e._name();
    return false;
  } catch (...) {
    error = entry.initFunction + " threw";
    return false;
  }
  return true;
}

std::size_t ModuleLoader::loadAll(const std::string& list) {
  std::size_t loaded = 0;
  for (const Entry& entry : parse(list)) {
    std::string error;
    if (load(entry, error)) {
      ++loaded;
    } else {
      const std::string name =
          entry.initFunction.empty() ? entry.path : entry.path + ":" + entry.initFunction;
      logLine("module " + name + " skipped: " + error);
    }
  }
  return loaded;
}

}  // namespace RTC
