#pragma once

#include <omniORB4/CORBA.h>

#include <string>

#include "SDOPackage.hh"
#include "middleware/port/PortPOA.h"

namespace RTC {

// What the in-port and out-port providers share: the four values a provider announces in its port's
// profile, its own property list that it offers to connectors, and the POA that its servant is to
// be activated in. Not a servant itself; a concrete provider adds the generated skeleton as a base.
//
// Threads: construction and the setters run in the thread that builds the port object, before any
// other thread can reach the provider; afterwards the provider is read-only here, so
// publishInterfaceProfile() and publishInterface() may run in any thread, several at once.
class PortProviderBase {
 public:
  // The own property list starts empty. The servant is to live in `place` (the port object's POA,
  // duplicated here), or in the root POA when the place is empty.
  explicit PortProviderBase(ActivationPlace place = ActivationPlace());
  virtual ~PortProviderBase();

  PortProviderBase(const PortProviderBase&) = delete;
  PortProviderBase& operator=(const PortProviderBase&) = delete;

  // Appends "dataport.data_type", "dataport.interface_type", "dataport.dataflow_type" and
  // "dataport.subscription_type", in this order, as strings holding the announced values.
  virtual void publishInterfaceProfile(SDOPackage::NVList& properties);

  // Appends this provider's own property list to a connector's properties when the connector asks
  // for this provider's interface type ("dataport.interface_type"); otherwise leaves them as they
  // are. The own list is never changed, so repeated calls do not accumulate.
  virtual void publishInterface(SDOPackage::NVList& properties);

  // The POA that the servant belongs in, lent: the one given to the constructor, else the root POA. A
  // concrete provider returns a duplicate of it from its _default_POA(), so that the port's teardown reaches
  // it.
  PortableServer::POA_ptr activationPOA() const { return poa_.in(); }

 protected:
  // Activates the concrete provider's servant in the activation POA and returns its reference. In a
  // port POA with fixed ids the id is `role`, so the reference is the same each time the port is
  // built again. ORB exceptions propagate.
  CORBA::Object_ptr activate(PortableServer::Servant servant, const char* role);

  // Withdraws `ref` from the activation POA if it is still active there; never throws.
  void deactivateObject(CORBA::Object_ptr ref);

  void setDataType(const char* dataType);
  void setInterfaceType(const char* interfaceType);
  void setDataFlowType(const char* dataFlowType);
  void setSubscriptionType(const char* subscriptionType);

  // The provider's own property list, offered to connectors by publishInterface(). Filled by the
  // concrete provider's constructor.
  SDOPackage::NVList properties_;

 private:
  std::string dataType_;
  std::string interfaceType_;
  std::string dataFlowType_;
  std::string subscriptionType_;
  PortableServer::POA_var poa_;
  bool stableIds_ = false;
};

}  // namespace RTC
