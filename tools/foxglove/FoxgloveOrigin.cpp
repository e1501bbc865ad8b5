/*
 * Decides from the text of a request's Host and Origin headers whether a WebSocket may be opened.
 * hostServed and originAllowed both take the value apart with splitHost and then test the
 * lower-cased name; nothing is resolved through DNS and no state is kept between calls.
 */
#include "tools/foxglove/FoxgloveOrigin.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "tools/mwctl/DashboardHttp.h"

namespace vantrel::tools {
namespace {

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char may hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isAddressLiteral(const std::string& name) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, name.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// NAME[:PORT] or [V6][:PORT]; false when malformed.
bool splitHost(const std::string& value, std::string& name, std::string& port) {
  name.clear();
  port.clear();
  if (!value.empty() && value.front() == '[') {
    const auto close = value.find(']');
    if (close == std::string::npos) return false;
    name = value.substr(1, close - 1);
    const std::string rest = value.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
    return true;
  }
  const auto colon = value.find(':');
  name = value.substr(0, colon);
  if (colon != std::string::npos) port = value.substr(colon + 1);
  return name.find(':') == std::string::npos;
}

}  // namespace

bool hostServed(const std::string& value, const std::string& host, int port) {
  std::string name;
  std::string given;
  if (!splitHost(value, name, given)) return false;
  // A Host without a port means http's default, so it passes only when port is 80. The comparison
  // is of text: for port 8765, "8765" passes and "08765" does not.
  if (given.empty() ? port != 80 : given != std::to_string(port)) return false;
  name = lower(name);
  if (name == lower(host)) return true;
  if (isLoopbackName(host) && name == "localhost") return true;
  const bool wildcard = host == "0.0.0.0" || host == "::";
  return wildcard && (isAddressLiteral(name) || name == "localhost");
}

bool originAllowed(const std::string& origin, const std::vector<std::string>& allowed) {
  if (origin.empty()) return true;
  for (const auto& a : allowed) {
    if (a == "*" || a == origin) return true;
  }
  std::string rest;
  if (origin.rfind("http://", 0) == 0) {
    rest = origin.substr(7);
  } else if (origin.rfind("https://", 0) == 0) {
    rest = origin.substr(8);
  } else {
    return false;  // "null" (a file or a sandboxed frame of any site) and other schemes
  }
  std::string name;
  std::string port;
  // An origin carries no path, so a slash makes it malformed. The port is split off but not
  // compared: a page on a loopback name passes from any port.
  if (rest.find('/') != std::string::npos || !splitHost(rest, name, port)) return false;
  return isLoopbackName(lower(name));
}

}  // namespace vantrel::tools
