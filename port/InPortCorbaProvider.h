#pragma once

// The sample type's `any` operators are global and applied to a dependent type below, so they must
// be declared before the template: include the data type header first.
#include "idl/MyDataType.h"

#include <omniORB4/CORBA.h>

#include "DataPort.hh"
#include "SDOPackage.hh"
#include "middleware/ConnectorProperties.h"
#include "middleware/InPortProvider.h"
#include "middleware/NVUtil.h"
#include "middleware/ServantBoundary.h"
#include "port/BufferBase.h"
#include "port/CorbaAnyProvider.h"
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
class InPortCorbaProvider : public CorbaAnyProvider<T, InPortProvider, POA_RTC::InPortAny, RTC::InPortAny> {
 public:
  // Announces the sample type's type code name, "CORBA_Any", "Push, Pull" and "Any", then
  // activates the servant in `place` (the port object's POA), or in the root POA when the place is
  // empty. ORB exceptions from the activation propagate.
  explicit InPortCorbaProvider(BufferBase<T>& buffer, ActivationPlace place = ActivationPlace());

  // For a connector that asks for "CORBA_Any": appends the own property list, then
  // "dataport.corba_any.inport_ref" with this provider's reference. Otherwise changes nothing.
  void publishInterface(SDOPackage::NVList& properties) override;

  // A sample of another type, or an empty `any`, is ignored (and counted as refused); the peer gets
  // a normal reply.
  void put(const CORBA::Any& data) override;

 private:
  BufferBase<T>& buffer_;
};

template <class T>
InPortCorbaProvider<T>::InPortCorbaProvider(BufferBase<T>& buffer, ActivationPlace place)
    : CorbaAnyProvider<T, InPortProvider, POA_RTC::InPortAny, RTC::InPortAny>(place, "Any"), buffer_(buffer) {
  describeTapSample<T>(*this->tapPoint());
  // Last: from here on peers may call put().
  this->activateSelf("inport");
}

template <class T>
void InPortCorbaProvider<T>::publishInterface(SDOPackage::NVList& properties) {
  if (!NVUtil::isStringValue(properties, ConnectorProperty::kInterfaceType, "CORBA_Any")) {
    return;
  }
  // The own list stays as it is, so a second connector gets the same entries, not twice as many.
  SDOPackage::NVList entries(this->properties_);
  CORBA::Any ref;
  ref <<= this->ownReference();  // copying insertion: the any holds its own count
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
