/*
 * Negotiates a CORBA_Any push connector between a local out-port and the given in-port, then keeps
 * the provider reference that comes back in the connector profile. The constructor either leaves
 * provider_ usable or throws, and put() relies on that to make one direct call per sample. The
 * destructor removes the connector before it lets go of the provider and the local port.
 */
#include "tools/mwctl/AnyPut.h"

#include "middleware/base/NVUtil.h"
#include "middleware/component/RTObject.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/connector/StaleConnectionRetry.h"

namespace vantrel::tools {

AnyPut::AnyPut(Context& ctx, const Port& inPort, const std::string& connectorName)
    : timeoutMs_(ctx.timeoutMs()), port_(inPort) {
  if (port_.type == "DataOutPort")
    throw ToolError(port_.display + " is an out-port: samples go into in-ports");
  ctx.orb().serve();
  peer_ = LocalPeer::withOutPort();
  const Port out = peer_->port();
  RTC::ConnectorProfile profile;
  profile.name = connectorName.c_str();
  profile.connector_id = "";
  profile.ports.length(2);
  // The profile's sequence releases the references it holds, so it gets duplicates and out and
  // port_ keep their own.
  profile.ports[0] = RTC::Port::_duplicate(out.ref.in());
  profile.ports[1] = RTC::Port::_duplicate(port_.ref.in());
  NVUtil::appendString(profile.properties, RTC::ConnectorProperty::kInterfaceType, "CORBA_Any");
  NVUtil::appendString(profile.properties, RTC::ConnectorProperty::kDataflowType, "Push");
  NVUtil::appendString(profile.properties, RTC::ConnectorProperty::kSubscriptionType, "Flush");
  const RTC::ReturnCode_t rc = remote(out.site, timeoutMs_, [&] {
    return RTC::callRetryingStaleConnection([&] { return out.ref->connect(profile); });
  });
  if (rc != RTC::RTC_OK) {
    // The reason for a refusal comes back in the profile's properties; without one, the return
    // code's name is shown.
    std::string reason = NVUtil::toString(profile.properties, RTC::ConnectorProperty::kConnectReason);
    throw ToolError("connection refused: " + (reason.empty() ? RTC::toString(rc) : reason));
  }
  connection_.id = profile.connector_id.in();
  // A profile without the property gives a negative index, which leaves object and then provider_
  // nil.
  const CORBA::Long index = NVUtil::find_index(profile.properties, RTC::ConnectorProperty::kInPortRef);
  CORBA::Object_var object;
  if (index >= 0)
    profile.properties[static_cast<CORBA::ULong>(index)].value >>= CORBA::Any::to_object(object.out());
  if (!CORBA::is_nil(object)) provider_ = RTC::InPortAny::_narrow(object.in());
  if (CORBA::is_nil(provider_)) {
    // A throwing constructor runs no destructor, so the connector just made is removed here.
    disconnectQuietly(port_, connection_.id);
    throw ToolError(port_.display + " offers no push provider to put samples into");
  }
}

AnyPut::~AnyPut() {
  if (!connection_.id.empty()) disconnectQuietly(port_, connection_.id);
  provider_ = RTC::InPortAny::_nil();
  peer_.reset();
}

void AnyPut::put(const CORBA::Any& sample) {
  try {
    provider_->put(sample);
  } catch (const CORBA::Exception& e) {
    throw ToolError(describeFailure(e, port_.site, timeoutMs_));
  }
}

}  // namespace vantrel::tools
