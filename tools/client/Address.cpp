#include "tools/client/Address.h"

#include <cctype>

#include "tools/client/ToolError.h"

namespace vantrel::tools {
namespace {

bool isPortNumber(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "HOST:PORT" (HOST may be a bracketed IPv6 address).
bool splitHostPort(const std::string& text, std::string& host, std::string& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  return isPortNumber(port) && host.find('/') == std::string::npos;
}

// The HOST:PORT of a corbaloc, for messages: "corbaloc::h:p/key", "corbaloc:iiop:h:p/key" or
// "corbaloc:ssliop:h:p/key".
std::string corbalocHostPort(const std::string& uri) {
  std::string rest = uri.substr(std::string("corbaloc:").size());
  if (rest.rfind("iiop:", 0) == 0)
    rest = rest.substr(5);
  else if (rest.rfind("ssliop:", 0) == 0)
    rest = rest.substr(7);
  else if (!rest.empty() && rest[0] == ':')
    rest = rest.substr(1);
  const auto slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  const auto at = hostPort.find('@');  // a GIOP version prefix, "1.2@host:port"
  if (at != std::string::npos) hostPort = hostPort.substr(at + 1);
  return hostPort;
}

}  // namespace

ComponentAddress parseComponentAddress(const std::string& text) {
  ComponentAddress address;
  address.text = text;
  if (text.empty()) throw ToolError("an empty component address (HOST:PORT/NAME or a naming path)");
  if (text.rfind("corbaloc:", 0) == 0) {
    address.uri = text;
    address.hostPort = corbalocHostPort(text);
    const auto slash = text.rfind('/');
    if (slash != std::string::npos) address.name = text.substr(slash + 1);
    return address;
  }
  if (text.rfind("IOR:", 0) == 0) {
    address.uri = text;
    return address;
  }
  const auto slash = text.find('/');
  std::string host, port;
  if (slash != std::string::npos && splitHostPort(text.substr(0, slash), host, port)) {
    address.name = text.substr(slash + 1);
    if (address.name.empty() || address.name.find('/') != std::string::npos) {
      throw ToolError("\"" + text + "\" is not HOST:PORT/NAME");
    }
    address.hostPort = host + ":" + port;
    address.uri = "corbaloc::" + address.hostPort + "/" + address.name;
    return address;
  }
  address.kind = ComponentAddress::Kind::Naming;
  address.name = text;
  return address;
}

bool isHostPort(const std::string& text) {
  std::string host, port;
  return text.find('/') == std::string::npos && splitHostPort(text, host, port);
}

PortAddress splitPortAddress(const std::string& text) {
  const auto slash = text.rfind('/');
  const auto dot = text.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
      dot + 1 == text.size()) {
    throw ToolError("\"" + text +
                    "\" names no port: write COMPONENT.PORT, e.g. 127.0.0.1:2810/Vantrel0.OdometryIn");
  }
  return {text.substr(0, dot), text.substr(dot + 1)};
}

std::string escapeNameId(const std::string& id) {
  std::string out;
  for (char c : id) {
    if (c == '.' || c == '/' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string namingServiceUri(const std::string& text) {
  if (text.rfind("corbaloc:", 0) == 0 || text.rfind("IOR:", 0) == 0) return text;
  if (isHostPort(text)) return "corbaloc::" + text + "/NameService";
  throw ToolError("naming service \"" + text + "\" is neither HOST:PORT nor a corbaloc");
}

}  // namespace vantrel::tools
