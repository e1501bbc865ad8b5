#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vantrel::tools {

// Every document mwctl prints or serves: strings come from files and from peers (any client may set
// a configuration value or name a port), so bytes that are not UTF-8 become U+FFFD instead of
// failing the whole output.
inline std::string jsonText(const nlohmann::json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantrel::tools
