#include "tools/client/ToolError.h"

#include <omniORB4/minorCode.h>

#include <map>
#include <mutex>

#include "middleware/manager/OrbOptions.h"
#include "tools/client/TlsProbe.h"

namespace vantrel::tools {
namespace {

// One probe per address and process: a tool that retries (top, the dashboard) asks again for free.
bool endpointSpeaksTls(const std::string& hostPort, int timeoutMs) {
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = known.find(hostPort);
    if (it != known.end()) return it->second;
  }
  const bool tls = speaksTls(hostPort, std::min(timeoutMs, 2000));
  std::lock_guard<std::mutex> lock(mutex);
  known.emplace(hostPort, tls);
  return tls;
}

const char* const kTlsOptions = "give mwctl --ssl-ca CA.pem --ssl-cert-key MINE.pem";

}  // namespace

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
  if (!RTC::tlsConfigured()) {
    // A reference whose only endpoints are TLS ones leaves a plain client nothing to connect to;
    // a plain connection to a TLS endpoint is dropped by the peer's handshake.
    const auto* system = CORBA::SystemException::_downcast(&e);
    if (name == "TRANSIENT" && system != nullptr && system->minor() == omni::TRANSIENT_NoUsableProfile) {
      return where + " is on a TLS endpoint (giop:ssl:): " + kTlsOptions;
    }
    if (name == "COMM_FAILURE" && !site.hostPort.empty() && endpointSpeaksTls(site.hostPort, timeoutMs)) {
      return where + " speaks TLS: address it as corbaloc:ssliop:" + where + "/" +
             (site.component.empty() ? std::string("NAME") : site.component) +
             " or by its naming path, and " + kTlsOptions;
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
