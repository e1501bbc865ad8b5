#include "middleware/port/PortProviderBase.h"

#include "middleware/base/NVUtil.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/orb/OrbContext.h"
#include "middleware/port/PortPOA.h"

namespace RTC {
namespace {

std::string orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

PortProviderBase::PortProviderBase(ActivationPlace place) {
  // A provider made outside a port object (a test, a tool) still needs somewhere to live.
  const bool inPort = !CORBA::is_nil(place.poa);
  poa_ = inPort ? PortableServer::POA::_duplicate(place.poa) : OrbContext::rootPOA();
  stableIds_ = inPort && place.stableIds;
}

CORBA::Object_ptr PortProviderBase::activate(PortableServer::Servant servant, const char* role) {
  return activateServant(poa_.in(), stableIds_, servant, role);
}

PortProviderBase::~PortProviderBase() = default;

void PortProviderBase::publishInterfaceProfile(SDOPackage::NVList& properties) {
  NVUtil::appendString(properties, ConnectorProperty::kDataType, dataType_.c_str());
  NVUtil::appendString(properties, ConnectorProperty::kInterfaceType, interfaceType_.c_str());
  NVUtil::appendString(properties, ConnectorProperty::kDataflowType, dataFlowType_.c_str());
  NVUtil::appendString(properties, ConnectorProperty::kSubscriptionType, subscriptionType_.c_str());
}

void PortProviderBase::publishInterface(SDOPackage::NVList& properties) {
  if (!NVUtil::isStringValue(properties, ConnectorProperty::kInterfaceType, interfaceType_.c_str())) {
    return;
  }
  NVUtil::append(properties, properties_);
}

void PortProviderBase::setDataType(const char* dataType) { dataType_ = orEmpty(dataType); }

void PortProviderBase::setInterfaceType(const char* interfaceType) {
  interfaceType_ = orEmpty(interfaceType);
}

void PortProviderBase::setDataFlowType(const char* dataFlowType) { dataFlowType_ = orEmpty(dataFlowType); }

void PortProviderBase::setSubscriptionType(const char* subscriptionType) {
  subscriptionType_ = orEmpty(subscriptionType);
}

void PortProviderBase::deactivateObject(CORBA::Object_ptr ref) {
  PortableServer::POA_ptr poa = activationPOA();
  if (CORBA::is_nil(poa) || CORBA::is_nil(ref)) return;
  try {
    // Taken from the reference, not the servant: servant_to_id() would activate it again.
    PortableServer::ObjectId_var id = poa->reference_to_id(ref);
    poa->deactivate_object(id.in());
  } catch (const CORBA::Exception&) {
    // Already inactive, or the POA was destroyed with the port: nothing left to withdraw.
  }
}

}  // namespace RTC
