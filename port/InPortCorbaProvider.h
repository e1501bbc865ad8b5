#pragma once

// The sample type's `any` operators are global and applied to a dependent type below, so they must
// be declared before the template: include the data type header first.
#include "idl/MyDataType.h"

#include <omniORB4/CORBA.h>

#include "DataPort.hh"
#include "SDOPackage.hh"
#include "middleware/base/NVUtil.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/orb/ServantBoundary.h"
#include "middleware/port/InPortProvider.h"
#include "port/AnyTypeCode.h"
#include "port/BufferBase.h"
#include "port/TapOffer.h"

namespace RTC {

// Serves an in-port to its peers: a peer pushes a sample with put(), which lands in the port's
// buffer as the newest, unread sample. The provider is a CORBA object from the end of its
// constructor on, activated in the POA of the port object that builds it (see activationPOA()),
// so that the port's teardown turns calls away and waits for running ones before the buffer goes.
//
// Ownership: the port object owns the provider and deletes it; the buffer is lent and must outlive
// every call the ORB can still dispatch here.
//
// Threads: put() runs in ORB worker threads, several at once; it touches no state of the provider
// and leaves consistency to the buffer. publishInterface() may run in any thread: everything it
// reads is fixed by the end of the constructor.
template <class T>
class InPortCorbaProvider : public InPortProvider, public virtual POA_RTC::InPortAny {
 public:
  // Announces the sample type's type code name, "CORBA_Any", "Push, Pull" and "Any", then
  // activates the servant in `place` (the port object's POA), or in the root POA when the place is
  // empty. ORB exceptions from the activation propagate.
  explicit InPortCorbaProvider(BufferBase<T>& buffer, ActivationPlace place = ActivationPlace());
  // Releases the own reference only: by now the port object has destroyed the POA, so the ORB can
  // no longer dispatch here. A provider used on its own is deactivate()d first.
  ~InPortCorbaProvider() override = default;

  InPortCorbaProvider(const InPortCorbaProvider&) = delete;
  InPortCorbaProvider& operator=(const InPortCorbaProvider&) = delete;

  // For a connector that asks for "CORBA_Any": appends the own property list, then
  // "dataport.corba_any.inport_ref" with this provider's reference. Otherwise changes nothing.
  void publishInterface(SDOPackage::NVList& properties) override;

  // A sample of another type, or an empty `any`, is ignored (and counted as refused); the peer gets
  // a normal reply.
  void put(const CORBA::Any& data) override;

  // The POA that the provider base captured, where the servant is activated.
  PortableServer::POA_ptr _default_POA() override { return PortableServer::POA::_duplicate(activationPOA()); }

  // Withdraws the object from its POA if it is still active there; idempotent, never throws. For
  // code that owns a provider without a port object around it (tests, tools): the port object
  // destroys its whole POA instead. Returns at once: a put() already running finishes on its own,
  // so delete the provider only when no call can still be running.
  void deactivate() { deactivateObject(ownRef_.in()); }

 private:
  BufferBase<T>& buffer_;
  RTC::InPortAny_var ownRef_;  // set once, as the constructor's last step
};

template <class T>
InPortCorbaProvider<T>::InPortCorbaProvider(BufferBase<T>& buffer, ActivationPlace place)
    : InPortProvider(place), buffer_(buffer) {
  CORBA::TypeCode_var type = typeCodeOf<T>();
  setDataType(type->name());
  setInterfaceType("CORBA_Any");
  setDataFlowType("Push, Pull");
  setSubscriptionType("Any");
  describeTapSample<T>(*tapPoint());
  // Last: from here on peers may call put(). Activated from a shared base, the servant could be
  // called before this class exists.
  CORBA::Object_var self = activate(static_cast<POA_RTC::InPortAny*>(this), "inport");
  ownRef_ = RTC::InPortAny::_narrow(self.in());
}

template <class T>
void InPortCorbaProvider<T>::publishInterface(SDOPackage::NVList& properties) {
  if (!NVUtil::isStringValue(properties, ConnectorProperty::kInterfaceType, "CORBA_Any")) {
    return;
  }
  // The own list stays as it is, so a second connector gets the same entries, not twice as many.
  SDOPackage::NVList entries(this->properties_);
  CORBA::Any ref;
  ref <<= ownRef_.in();  // copying insertion: the any holds its own count
  NVUtil::appendAny(entries, ConnectorProperty::kInPortRef, ref);
  NVUtil::append(properties, entries);
}

template <class T>
void InPortCorbaProvider<T>::put(const CORBA::Any& data) try {
  // Lent by the any: the buffer's write() is the one copy of the sample.
  const T* sample = nullptr;
  if (!(data >>= sample)) {
    this->notifyRefused();
    return;
  }
  // Every sample that arrived, whether or not the buffer keeps it; the buffer is not touched.
  offerToTaps(*this->tapPoint(), *sample);
  if (buffer_.write(*sample)) {
    this->notifyReceived();
  } else {
    this->notifyRefused();
  }
} catch (...) {
  return servantFailure<void>("InPortAny::put");
}

}  // namespace RTC
