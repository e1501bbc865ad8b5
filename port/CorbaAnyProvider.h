#pragma once

// The sample type's `any` operators are global and applied to a dependent type below, so they must
// be declared before the template: include the data type header first.
#include "idl/MyDataType.h"

#include <omniORB4/CORBA.h>

#include "middleware/PortPOA.h"

namespace RTC {

// What the in-port and out-port providers of the "CORBA_Any" interface share: the values they
// announce, their activation in the port object's POA, their own reference, and the way out of
// that POA. `Provider` is the middleware's provider base of the side (InPortProvider or
// OutPortProvider), `Skeleton` the generated servant class and `Interface` its object type.
//
// The concrete provider finishes its own construction, then calls activateSelf() as the last step
// of its constructor: a servant activated from here could be called before the concrete class
// exists.
//
// Ownership: the port object owns the provider; the own reference is the provider's and released
// by its destructor, when the port object has destroyed the POA and the ORB can no longer dispatch
// here. A provider used on its own is deactivate()d first.
template <class T, class Provider, class Skeleton, class Interface>
class CorbaAnyProvider : public Provider, public virtual Skeleton {
 public:
  CorbaAnyProvider(const CorbaAnyProvider&) = delete;
  CorbaAnyProvider& operator=(const CorbaAnyProvider&) = delete;

  // The POA that the provider base captured, where the servant is activated.
  PortableServer::POA_ptr _default_POA() override {
    return PortableServer::POA::_duplicate(this->activationPOA());
  }

  // Withdraws the object from its POA if it is still active there; idempotent, never throws. For
  // code that owns a provider without a port object around it (tests, tools): the port object
  // destroys its whole POA instead. Returns at once: a call already running finishes on its own,
  // so delete the provider only when no call can still be running.
  void deactivate() { this->deactivateObject(ownRef_.in()); }

 protected:
  // Announces the sample type's type code name, "CORBA_Any", "Push, Pull" and `subscriptionType`
  // for a servant to live in `place` (the port object's POA, or the root POA when it is empty).
  CorbaAnyProvider(ActivationPlace place, const char* subscriptionType) : Provider(place) {
    // Only the type code matters: a zero sample yields the type's name.
    CORBA::Any probe;
    probe <<= T{};
    CORBA::TypeCode_var type = probe.type();
    this->setDataType(type->name());
    this->setInterfaceType("CORBA_Any");
    this->setDataFlowType("Push, Pull");
    this->setSubscriptionType(subscriptionType);
  }
  ~CorbaAnyProvider() override = default;

  // Activates the servant in the activation POA under `role` and keeps its reference; from here on
  // peers may call it. ORB exceptions propagate.
  void activateSelf(const char* role) {
    CORBA::Object_var self = this->activate(static_cast<Skeleton*>(this), role);
    ownRef_ = Interface::_narrow(self.in());
  }

  // The reference, lent; nil until activateSelf().
  typename Interface::_ptr_type ownReference() const { return ownRef_.in(); }

 private:
  typename Interface::_var_type ownRef_;  // set once by activateSelf()
};

}  // namespace RTC
