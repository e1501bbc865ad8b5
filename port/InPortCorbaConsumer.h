#pragma once

// The sample type's `any` operators are global and applied to a dependent type below, so they must
// be declared before the template: include the data type header first.
#include "idl/MyDataType.h"

#include <omniORB4/CORBA.h>

#include <memory>

#include "DataPort.hh"
#include "SDOPackage.hh"
#include "middleware/base/NVUtil.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/connector/InPortConsumer.h"
#include "middleware/connector/PublisherFactory.h"
#include "middleware/orb/OrbContext.h"
#include "middleware/statistics/ConnectorStatistics.h"
#include "port/AnyTypeCode.h"
#include "port/BufferBase.h"
#include "port/BufferLedger.h"
#include "port/CorbaConsumer.h"
#include "port/SamplePut.h"

namespace RTC {

// The out-port's view of a peer's in-port: push() takes the out-port's newest unread sample and
// sends it to the peer with put(). The peer comes from a push connector's
// "dataport.corba_any.inport_ref"; the middleware's publishers decide when to push, each through
// a clone() of its own.
//
// Ownership: the port object owns this consumer, a publisher each of its clones; the buffer is lent
// to all of them. The peer references are the holder's (see CorbaConsumer).
//
// Threads: no lock; one thread at a time per instance, as the holder requires. Clones are
// independent and may push from several threads at once: they share only the buffer, whose read()
// hands each new sample to the first of them. With statistics, each read also accounts for the
// samples written since the previous one (see ConnectorStatistics::accountRead).
template <class T>
class InPortCorbaConsumer
    : public InPortConsumer,
      public CorbaConsumer<RTC::InPortAny, RTC::_objref_InPortAny*,
                           _CORBA_ObjRef_Var<RTC::_objref_InPortAny, RTC::InPortAny_Helper>> {
 public:
  // No peer until a subscription.
  explicit InPortCorbaConsumer(BufferBase<T>& buffer);
  ~InPortCorbaConsumer() override = default;

  InPortCorbaConsumer& operator=(const InPortCorbaConsumer&) = delete;

  // Takes the newest unread sample and sends it: one remote call, bounded by the ORB's call
  // timeout (made once more on a fresh connection when the ORB's cached one was dead). On a oneway
  // connector the call returns once the request is written (see SamplePutCall): "sent" then means
  // handed to the ORB, and only a broken connection counts as failed. The sample is marshalled
  // straight into the request: a push allocates nothing of its own. With nothing
  // unread (another reader took it, or no write since) nothing is sent; a sample written before the
  // consumer was attached, still unread, is sent like any other.
  // Without a peer the sample is still taken. Whatever the call raises is dropped; the peer stays,
  // so the next push tries it again. With statistics set, a push counts as skipped (nothing unread),
  // sent or failed by kind (the call, or a missing peer), and the call's duration is recorded.
  void push() override;
  // A consumer on the same buffer and peer, owned by the caller. It holds its own count of the
  // typed peer reference (its getObject() is nil) and outlives this one safely. It records no
  // statistics until it is given its own.
  InPortConsumer* clone() const override;

  // True, taking the peer, only for "dataport.dataflow_type" "Push" with a non-nil RTC::InPortAny
  // reference under "dataport.corba_any.inport_ref"; otherwise false and the peer stays as it was
  // (for an object of another interface the untyped reference is kept, the typed one is nil).
  // "dataport.push_call" "oneway" makes every later push a oneway request; anything else keeps
  // the two-way put (the publisher factory refuses values it does not know).
  // Exceptions that the holder's narrowing raises propagate.
  bool subscribeInterface(const SDOPackage::NVList& properties) override;
  // Does nothing: the consumer keeps its peer. A push connection ends when the middleware drops the
  // publisher that owns the clone.
  void unsubscribeInterface(const SDOPackage::NVList& properties) override;

  // Also attaches the consumer to the port as it is now: the samples written from now on are this
  // connector's to account for (the statistics' ledger starts here). A sample written before, still
  // unread, goes to whichever reader comes first; when that is this connector, it counts as adopted.
  void setStatistics(ConnectorStatistics* statistics) override {
    statistics_ = statistics;
    if (statistics_ == nullptr) return;
    statistics_->startLedger(ledger_.tally());
  }

  // For a consumer that takes the samples itself and has this one put some of them (the
  // shared-memory road's fallback): the calls are counted in `statistics`, whose ledger stays the
  // taker's.
  void countCallsIn(ConnectorStatistics* statistics) { statistics_ = statistics; }
  // One put of a sample already taken (see send()).
  void putTaken(const T& sample) { send(sample); }

 protected:
  // A oneway send blocks only when the peer's connection is full: the peer has stopped reading
  // (a frozen process) while hundreds of requests piled up. The writer's thread, which every other
  // branch waits for, is held that long at most; the send then fails as TIMEOUT and the connector
  // backs off.
  static constexpr CORBA::ULong kOnewaySendTimeoutMs = 100;
  // A new reference to `peer`, so that the bound set on it applies to this connector's calls only;
  // the caller owns it.
  static CORBA::Object_ptr ownCopyOf(CORBA::Object_ptr peer);

  // For clone(): the holder's copy takes its own count of the typed reference.
  InPortCorbaConsumer(const InPortCorbaConsumer& other) = default;

 private:
  // The newest unread sample, with what the read found accounted for (a sample overwritten or taken
  // by another reader since the last one; nothing unread counts as skipped). False: nothing to send.
  bool take(T& sample);
  // One put to the peer (see putSample, which also retries on a stale connection), its outcome and
  // duration accounted for. Raises nothing.
  void send(const T& sample);

  BufferLedger<T> ledger_;
  ConnectorStatistics* statistics_ = nullptr;       // lent by the owning publisher; null: not counted
  bool oneway_ = false;                             // from the connector; kept by clone()
  std::shared_ptr<const MarshalledTypeCode> type_;  // T's, made once; shared, read-only, by clones
};

template <class T>
InPortCorbaConsumer<T>::InPortCorbaConsumer(BufferBase<T>& buffer)
    : ledger_(buffer),
      type_(std::make_shared<const MarshalledTypeCode>(CORBA::TypeCode_var(typeCodeOf<T>()))) {}

template <class T>
void InPortCorbaConsumer<T>::push() {
  T sample{};
  if (take(sample)) send(sample);
}

template <class T>
bool InPortCorbaConsumer<T>::take(T& sample) {
  TakeReceipt receipt;
  const bool taken = ledger_.read(sample, receipt);
  if (statistics_ == nullptr) return taken;
  statistics_->accountRead(receipt);
  if (!taken) statistics_->countSkipped();
  return taken;
}

template <class T>
void InPortCorbaConsumer<T>::send(const T& sample) {
  RTC::InPortAny_ptr peer = getTypedObject();
  if (CORBA::is_nil(peer)) {
    if (statistics_ != nullptr) {
      statistics_->recordFailure(FAILURE_OTHER, "no peer to send to", nullptr, steadyNowNs(), -1);
    }
    return;
  }
  CallRecorder call(statistics_);
  try {
    putSample(peer, sample, *type_, oneway_);
    call.succeeded();
  } catch (const CORBA::Exception& e) {
    // A peer that is gone, frozen past the call timeout, or raising: this sample is lost for it.
    call.failed(e);
  } catch (...) {
    // Whatever else the call raises must not unwind into the publisher's thread.
    call.failed(FAILURE_OTHER, "an exception that is no CORBA exception");
  }
}

template <class T>
InPortConsumer* InPortCorbaConsumer<T>::clone() const {
  auto* copy = new InPortCorbaConsumer(*this);
  copy->statistics_ = nullptr;
  return copy;
}

template <class T>
bool InPortCorbaConsumer<T>::subscribeInterface(const SDOPackage::NVList& properties) {
  if (!NVUtil::isStringValue(properties, ConnectorProperty::kDataflowType, "Push")) {
    return false;
  }
  const CORBA::Long index = NVUtil::find_index(properties, ConnectorProperty::kInPortRef);
  if (index < 0) {
    return false;
  }
  // to_object hands over a count of its own, and fails for a nil reference as well as for a value
  // that is no reference: both are refused here.
  CORBA::Object_var peer;
  if (!(properties[static_cast<CORBA::ULong>(index)].value >>= CORBA::Any::to_object(peer.out())) ||
      CORBA::is_nil(peer.in())) {
    return false;
  }
  const bool oneway =
      NVUtil::isStringValue(properties, ConnectorProperty::kPushCall, PublisherFactory::kPushCallOneway);
  if (oneway) peer = ownCopyOf(peer.in());
  // An object of another interface would take the connector and never deliver: refused as well.
  if (!setObject(peer.in())) return false;
  // On the narrowed reference, which the pushes use: narrowing a reference that does not name its
  // type (a corbaloc URL) makes a new one, which a bound set before narrowing would not reach.
  if (oneway) omniORB::setClientCallTimeout(getTypedObject(), kOnewaySendTimeoutMs);
  oneway_ = oneway;
  return true;
}

template <class T>
CORBA::Object_ptr InPortCorbaConsumer<T>::ownCopyOf(CORBA::Object_ptr peer) {
  CORBA::ORB_var orb = OrbContext::orb();
  if (CORBA::is_nil(orb)) return CORBA::Object::_duplicate(peer);
  CORBA::String_var text = orb->object_to_string(peer);
  return orb->string_to_object(text.in());
}

template <class T>
void InPortCorbaConsumer<T>::unsubscribeInterface(const SDOPackage::NVList& /*properties*/) {}

}  // namespace RTC
