#include "tools/client/Connection.h"

#include "middleware/base/NVUtil.h"
#include "middleware/component/RTObject.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/connector/StaleConnectionRetry.h"

namespace vantrel::tools {

Connection connectPorts(const Port& out, const Port& in, const ConnectorRequest& request, int timeoutMs) {
  if (!out.type.empty() && out.type != "DataOutPort") {
    throw ToolError(out.display + " is a " + out.type + ": connect takes an out-port first, then an in-port");
  }
  if (!in.type.empty() && in.type != "DataInPort") {
    throw ToolError(in.display + " is a " + in.type + ": connect takes an out-port first, then an in-port");
  }
  RTC::ConnectorProfile profile;
  profile.name = request.name.c_str();
  profile.connector_id = "";
  profile.ports.length(2);
  profile.ports[0] = RTC::Port::_duplicate(out.ref.in());
  profile.ports[1] = RTC::Port::_duplicate(in.ref.in());
  NVUtil::appendString(profile.properties, RTC::ConnectorProperty::kInterfaceType,
                       request.interfaceType.c_str());
  NVUtil::appendString(profile.properties, RTC::ConnectorProperty::kDataflowType, request.dataflow.c_str());
  if (!request.subscription.empty()) {
    NVUtil::appendString(profile.properties, RTC::ConnectorProperty::kSubscriptionType,
                         request.subscription.c_str());
  }
  if (!request.pushRate.empty())
    NVUtil::appendString(profile.properties, RTC::ConnectorProperty::kPushRate, request.pushRate.c_str());
  if (!request.pushCall.empty())
    NVUtil::appendString(profile.properties, RTC::ConnectorProperty::kPushCall, request.pushCall.c_str());

  const RTC::ReturnCode_t rc = remote(out.site, timeoutMs, [&] {
    return RTC::callRetryingStaleConnection([&] { return out.ref->connect(profile); });
  });
  if (rc != RTC::RTC_OK) {
    std::string reason = NVUtil::toString(profile.properties, RTC::ConnectorProperty::kConnectReason);
    if (reason.empty()) reason = RTC::toString(rc);
    throw ToolError("connection refused: " + reason);
  }
  return {profile.connector_id.in()};
}

void disconnectQuietly(const Port& port, const std::string& connectorId) {
  try {
    port.ref->disconnect(connectorId.c_str());
  } catch (const CORBA::Exception&) {
  }
}

}  // namespace vantrel::tools
