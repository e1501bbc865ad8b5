#pragma once

#include <string>

namespace vantrel::tools {

// A component as the user named it:
//   HOST:PORT/NAME         the component NAME served by the process listening on HOST:PORT
//   corbaloc:...  IOR:...  a full object reference
//   anything else          a naming-service path: HOST/NAME ([HOST.host_cxt, NAME.rtc]), NAME alone
//                          (searched under every host), or a stringified name with kinds
struct ComponentAddress {
  enum class Kind { Reference, Naming };
  Kind kind = Kind::Reference;
  std::string text;      // as written
  std::string uri;       // Reference: what string_to_object takes
  std::string hostPort;  // Reference: where calls go, for messages ("" for an IOR)
  std::string name;      // Reference: the instance name when the address shows it
};

ComponentAddress parseComponentAddress(const std::string& text);

// "HOST:PORT" with nothing after it: a process whose components `list` and `graph` look for.
bool isHostPort(const std::string& text);

// COMP.PORT: the port name follows the last '.' after the last '/'.
struct PortAddress {
  std::string component;
  std::string port;
};
// Throws ToolError when there is no ".PORT".
PortAddress splitPortAddress(const std::string& text);

// One id of a CosNaming string name: '.', '/' and '\' escaped with '\', so that the name printed
// resolves again ("robot1.lan" is written "robot1\.lan").
std::string escapeNameId(const std::string& id);

// The naming service's reference from "HOST:PORT" or a corbaloc.
std::string namingServiceUri(const std::string& text);

}  // namespace vantrel::tools
