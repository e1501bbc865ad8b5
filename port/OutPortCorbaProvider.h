#pragma once

// The sample type's `any` operators are global and applied to a dependent type below, so they must
// be declared before the template: include the data type header first.
#include "idl/MyDataType.h"

#include <omniORB4/CORBA.h>

#include "DataPort.hh"
#include "middleware/base/NVUtil.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/orb/ServantBoundary.h"
#include "middleware/port/OutPortProvider.h"
#include "port/AnyTypeCode.h"
#include "port/BufferBase.h"
#include "port/BufferLedger.h"

namespace RTC {

// Serves an out-port to its peers: a peer pulls the newest sample with get(). The provider is a
// CORBA object from its constructor on, activated in the POA of the port object that builds it
// (see activationPOA()), so that the port's teardown turns calls away and waits for running ones
// before the buffer goes. Its own property list holds one entry, "dataport.corba_any.outport_ref",
// which the provider base's publishInterface() hands to "CORBA_Any" connectors.
//
// Ownership: the port object owns the provider and deletes it; the buffer is lent and must outlive
// every call the ORB can still dispatch here.
//
// Threads: get() runs in ORB worker threads, several at once, concurrently with the port's writer
// and its publishers; each call works on values of its own and leaves consistency to the buffer.
template <class T>
class OutPortCorbaProvider : public OutPortProvider, public virtual POA_RTC::OutPortAny {
 public:
  // Announces the sample type's type code name, "CORBA_Any", "Push, Pull" and
  // "Flush, New, Periodic", activates the servant in `place` (the port object's POA, or the root
  // POA when the place is empty) and records its reference in the own property list. ORB
  // exceptions from the activation propagate.
  explicit OutPortCorbaProvider(BufferBase<T>& buffer, ActivationPlace place = ActivationPlace());
  // Releases the own reference only: by now the port object has destroyed the POA, so the ORB can
  // no longer dispatch here. A provider used on its own is deactivate()d first.
  ~OutPortCorbaProvider() override = default;

  OutPortCorbaProvider(const OutPortCorbaProvider&) = delete;
  OutPortCorbaProvider& operator=(const OutPortCorbaProvider&) = delete;

  // The newest sample in a new any that the caller owns, marking it read. With no unread sample
  // (another reader took it first) the newest one is sent again; before the first write that is
  // the all-zero sample. Each answer is counted as new, taken by a push connector first, or
  // repeated (see OutPortProvider::notifyServed). Raises nothing of its own.
  CORBA::Any* get() override;

  // The POA that the provider base captured, where the servant is activated.
  PortableServer::POA_ptr _default_POA() override { return PortableServer::POA::_duplicate(activationPOA()); }

  // Withdraws the object from its POA if it is still active there; idempotent, never throws. For
  // code that owns a provider without a port object around it (tests, tools): the port object
  // destroys its whole POA instead. Returns at once: a get() already running finishes on its own,
  // so delete the provider only when no call can still be running.
  void deactivate() { deactivateObject(ownRef_.in()); }

 private:
  BufferLedger<T> ledger_;
  RTC::OutPortAny_var ownRef_;  // set once by the constructor
};

template <class T>
OutPortCorbaProvider<T>::OutPortCorbaProvider(BufferBase<T>& buffer, ActivationPlace place)
    : OutPortProvider(place), ledger_(buffer) {
  CORBA::TypeCode_var type = typeCodeOf<T>();
  setDataType(type->name());
  setInterfaceType("CORBA_Any");
  setDataFlowType("Push, Pull");
  setSubscriptionType("Flush, New, Periodic");
  // Activated from a shared base, the servant could be called before this class exists.
  CORBA::Object_var self = activate(static_cast<POA_RTC::OutPortAny*>(this), "outport");
  ownRef_ = RTC::OutPortAny::_narrow(self.in());
  CORBA::Any ref;
  ref <<= ownRef_.in();  // copying insertion: the any holds its own count
  NVUtil::appendAny(this->properties_, ConnectorProperty::kOutPortRef, ref);
}

template <class T>
CORBA::Any* OutPortCorbaProvider<T>::get() try {
  T sample{};
  // The port's read() refuses a sample that was read already; a pulling peer still gets the newest
  // one. A write that slipped in since the refusal is taken and marked read, as a successful read
  // would have. Either receipt says which sample the peer gets and whether this call took it.
  TakeReceipt receipt;
  if (!ledger_.read(sample, receipt)) {
    ledger_.readNewest(sample, receipt);
  }
  // Inserted straight into the result: one any per call, released by the skeleton after the reply.
  CORBA::Any* result = new CORBA::Any;
  *result <<= sample;
  this->notifyServed(receipt);
  return result;
} catch (...) {
  return servantFailure<CORBA::Any*>("OutPortAny::get");
}

}  // namespace RTC
