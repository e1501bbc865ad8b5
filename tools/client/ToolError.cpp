#include "tools/client/ToolError.h"

#include "middleware/OrbOptions.h"

namespace vantrel::tools {

std::string describeFailure(const CORBA::Exception& e, const CallSite& site, int timeoutMs) {
  const std::string where = site.hostPort.empty() ? std::string("the peer") : site.hostPort;
  const std::string name = e._name();
  // A refused TLS handshake surfaces as one of these; the handshake knows why.
  if (name == "TRANSIENT" || name == "COMM_FAILURE") {
    const std::string tls = RTC::takeTlsFailure();
    if (!tls.empty()) return "TLS with " + where + " failed: " + tls;
    if (RTC::tlsConfigured()) {
      // Under TLS 1.3 the peer's verdict on our certificate may be lost with the connection.
      return "cannot reach " + where + " (is the process running? does it trust our certificate's CA?)";
    }
  }
  if (name == "TRANSIENT") return "cannot reach " + where + " (is the process running?)";
  if (name == "OBJECT_NOT_EXIST" || name == "OBJ_ADAPTER") {
    return site.component.empty() ? "the object at " + where + " no longer exists"
                                  : "no component " + site.component + " at " + where;
  }
  if (name == "TIMEOUT") return where + " did not answer within " + std::to_string(timeoutMs) + " ms";
  if (name == "COMM_FAILURE") return "lost the connection to " + where + " (did the process end?)";
  if (name == "BAD_PARAM" || name == "INV_OBJREF") return "\"" + where + "\" is not a usable address";
  return "call to " + where + (site.component.empty() ? "" : "/" + site.component) +
         " failed (CORBA::" + name + ")";
}

std::string shortened(const std::string& text) {
  return text.size() <= 64 ? text : text.substr(0, 64) + "...";
}

}  // namespace vantrel::tools
