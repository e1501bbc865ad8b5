#include "middleware/config/ParameterDescriptions.h"

#include <map>

#include "middleware/base/Mutex.h"

namespace RTC {
namespace {

// Guards the map of type names to their descriptions, which only grows.
struct Catalogue {
  Mutex mutex;
  std::map<std::string, Properties> described VANTREL_GUARDED_BY(mutex);
};

// Made on first use, so that registrations from static initialisers of other files find it.
Catalogue& catalogue() {
  static Catalogue instance;
  return instance;
}

}  // namespace

bool describeParameters(const char* typeName, const char* const table[]) {
  if (typeName == nullptr || table == nullptr) return false;
  Properties descriptions(table, 2147483647);
  Catalogue& c = catalogue();
  MutexLock lock(c.mutex);
  return c.described.emplace(typeName, std::move(descriptions)).second;
}

Properties parameterDescriptionsOf(const std::string& typeName) {
  Catalogue& c = catalogue();
  MutexLock lock(c.mutex);
  const auto found = c.described.find(typeName);
  return found != c.described.end() ? found->second : Properties();
}

}  // namespace RTC
