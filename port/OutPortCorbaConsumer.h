#pragma once

// The sample type's `any` operators are global and applied to a dependent type below, so they must
// be declared before the template: include the data type header first.
#include "idl/MyDataType.h"

#include <omniORB4/CORBA.h>

#include <memory>
#include <utility>

#include "DataPort.hh"
#include "SDOPackage.hh"
#include "middleware/base/NVUtil.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/connector/OutPortConsumer.h"
#include "middleware/connector/StaleConnectionRetry.h"
#include "middleware/statistics/ConnectorStatistics.h"
#include "port/BufferBase.h"
#include "port/CorbaConsumer.h"
#include "port/TapOffer.h"

namespace RTC {

// The in-port's view of a peer's out-port: pull() fetches the peer's newest sample with get() and
// writes it into the in-port's buffer. The peer comes from a connector's
// "dataport.corba_any.outport_ref"; the data-flow type is not looked at.
//
// Ownership: the port object owns the consumer; the buffer is lent. The peer references are the
// holder's (see CorbaConsumer).
//
// Threads: no lock; one thread at a time, as the holder requires. The buffer's write() is safe
// against the port's other writers and its reader.
template <class T>
class OutPortCorbaConsumer
    : public OutPortConsumer,
      public CorbaConsumer<RTC::OutPortAny, RTC::_objref_OutPortAny*,
                           _CORBA_ObjRef_Var<RTC::_objref_OutPortAny, RTC::OutPortAny_Helper>> {
 public:
  // No peer until a subscription.
  explicit OutPortCorbaConsumer(BufferBase<T>& buffer);
  ~OutPortCorbaConsumer() override = default;

  OutPortCorbaConsumer(const OutPortCorbaConsumer&) = delete;
  OutPortCorbaConsumer& operator=(const OutPortCorbaConsumer&) = delete;

  // One remote call, bounded by the ORB's call timeout. Without a peer, when the call fails in any
  // way, or when the peer sends another type, nothing is written; nothing is reported or retried.
  // With statistics set, a pull counts as sent (fetched and stored) or failed by kind (the call, a
  // reply of another type, a missing peer), and the call's duration is recorded.
  void pull() override;

  // False, leaving the peer as it was, when the entry is missing or holds no object reference,
  // and false too for a nil reference or one of another interface (kept by the holder, but a
  // connector with it would never fetch a sample: refused, as a push connector is). Exceptions
  // that the holder's narrowing raises propagate.
  bool subscribeInterface(const SDOPackage::NVList& properties) override;
  // Drops the peer only when the list names the same object.
  void unsubscribeInterface(const SDOPackage::NVList& properties) override;

  void setStatistics(ConnectorStatistics* statistics) override { statistics_ = statistics; }
  // Where the in-port's taps see what arrives: every fetched sample is offered there too. Set
  // before the first pull; nullptr (the default) shows pulled samples to no tap.
  void setTapPoint(std::shared_ptr<TapPoint> point) { tapPoint_ = std::move(point); }

 private:
  // The reference under "dataport.corba_any.outport_ref", owned by `into`; false when there is no
  // such entry or it holds no object reference.
  static bool peerFrom(const SDOPackage::NVList& properties, CORBA::Object_var& into);

  BufferBase<T>& buffer_;
  ConnectorStatistics* statistics_ = nullptr;  // lent by the owning pull connector; null: not counted
  std::shared_ptr<TapPoint> tapPoint_;
};

template <class T>
OutPortCorbaConsumer<T>::OutPortCorbaConsumer(BufferBase<T>& buffer) : buffer_(buffer) {}

template <class T>
void OutPortCorbaConsumer<T>::pull() {
  RTC::OutPortAny_ptr peer = getTypedObject();
  if (CORBA::is_nil(peer)) {
    if (statistics_ != nullptr) {
      statistics_->recordFailure(FAILURE_OTHER, "no peer to fetch from", nullptr, steadyNowNs(), -1);
    }
    return;
  }
  T sample{};
  bool fetched = false;
  CallRecorder call(statistics_);
  try {
    // As for push: a fetch through a dead cached connection never reached the peer; ask once more.
    CORBA::Any_var data = callRetryingStaleConnection([&] { return peer->get(); });
    const T* received = nullptr;
    if (data.in() >>= received) {
      sample = *received;  // lent by the any, which goes with `data`: keep a copy
      fetched = true;
      call.succeeded();
    } else {
      call.failed(FAILURE_OTHER, "a reply without a sample of the port's data type");
    }
  } catch (const CORBA::Exception& e) {
    // A peer that is gone, frozen past the call timeout, or raising: this fetch just fails.
    call.failed(e);
  } catch (...) {
    // Whatever else the call raises must not unwind into the middleware's pulling thread.
    call.failed(FAILURE_OTHER, "an exception that is no CORBA exception");
  }
  if (fetched) {
    buffer_.write(sample);
    if (tapPoint_) offerToTaps(*tapPoint_, sample);
  }
}

template <class T>
bool OutPortCorbaConsumer<T>::subscribeInterface(const SDOPackage::NVList& properties) {
  CORBA::Object_var peer;
  if (!peerFrom(properties, peer) || CORBA::is_nil(peer.in())) {
    return false;
  }
  return setObject(peer.in());
}

template <class T>
void OutPortCorbaConsumer<T>::unsubscribeInterface(const SDOPackage::NVList& properties) {
  CORBA::Object_var named;
  if (!peerFrom(properties, named)) {
    return;
  }
  CORBA::Object_ptr held = getObject();
  const bool same = CORBA::is_nil(held) ? CORBA::is_nil(named.in()) : held->_is_equivalent(named.in());
  if (same) {
    releaseObject();
  }
}

template <class T>
bool OutPortCorbaConsumer<T>::peerFrom(const SDOPackage::NVList& properties, CORBA::Object_var& into) {
  const CORBA::Long index = NVUtil::find_index(properties, ConnectorProperty::kOutPortRef);
  if (index < 0) {
    return false;
  }
  const CORBA::Any& value = properties[static_cast<CORBA::ULong>(index)].value;
  // to_object hands over a count of its own.
  if (value >>= CORBA::Any::to_object(into.out())) {
    return true;
  }
  // omniORB's extraction also fails for a nil reference; the type code still says that the value
  // is an object reference, and a nil one is a valid (if useless) peer here.
  CORBA::TypeCode_var type = value.type();
  return type->kind() == CORBA::tk_objref;
}

}  // namespace RTC
