#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Port.hh"
#include "Statistics.hh"
#include "middleware/base/Mutex.h"
#include "middleware/base/StatisticsClock.h"
#include "middleware/port/PortPOA.h"
#include "middleware/tap/TapPoint.h"

namespace RTC {

class RTObject_impl;

// A port object: the remote face of one port of a component, with its profile and the connection
// protocol between ports.
//
// connect() on any port of a connector profile walks the profile's ports in order through
// notify_connect(); each port publishes its interfaces into the profile (publishInterfaces), passes
// the profile on (connectNext), then takes what the later ports published (subscribeInterfaces).
// A failure anywhere undoes what was set up, so nothing half-connected stays, and puts the reason
// into the profile's "connect.reason" property.
//
// What a port stores is bounded (ConnectorBounds.h): each profile on its own, and all of the
// port's connectors together within its budget, so that the replies listing them always fit in a
// message. A profile beyond a bound is refused, and comes back reduced to the reason.
//
// Each port object lives in a POA of its own (the providers of data ports activate themselves in
// it as well), so that deactivate() can turn new calls away and wait for running ones before the
// typed port that the providers serve goes away.
//
// Threads: the Port operations run in ORB threads, possibly several at once; the profile is guarded
// by profileMutex_, which is never held across a remote call. deactivate() runs in the owner's
// execution context thread (or the manager's thread at shutdown), never in an ORB thread.
class PortBase : public virtual POA_RTC::Port {
 public:
  // `owner` is the instance name of the component the port is built for ("" for none): it decides
  // whether the port's references stay the same when the port is built again (see PortPOA.h).
  explicit PortBase(const char* name, const std::string& owner = std::string());
  ~PortBase() override;

  PortBase(const PortBase&) = delete;
  PortBase& operator=(const PortBase&) = delete;

  // The port's own name, as given to the constructor.
  const std::string& getName() const { return name_; }

  // The port profile's property list. Filled by the concrete port object's constructor, before any
  // other thread can reach the port; read-only afterwards.
  SDOPackage::NVList& profileProperties() { return profileProperties_; }

  // The object reference of this port, lent (not duplicated). Nil after deactivate().
  RTC::Port_ptr getPortRef() const { return portRef_.in(); }

  // The POA in which this port's servants live, lent. Nil after deactivate().
  PortableServer::POA_ptr getPOA() const { return poa_.in(); }

  // Set by the component when the port is registered; the profile name becomes "<instance>.<port>".
  void setOwner(RTObject_impl* owner, const std::string& instanceName);
  RTObject_impl* getOwner() const { return owner_.load(std::memory_order_acquire); }

  // Tears the port down locally and makes it unreachable: drops every connection, turns new calls
  // away and waits for running ones. Idempotent. Peers are not called.
  void deactivate();
  bool isActive() const { return !deactivated_.load(); }

  // Where the providers that a concrete port object constructs activate themselves: the port's own
  // POA, lent, and whether it activates under fixed ids, so that a provider has the same reference
  // each time its port is built again. The POA is nil after deactivate().
  ActivationPlace activationPlace() const { return ActivationPlace{poa_.in(), stableIds_}; }

  // The most connectors this port holds at once (at least 1); a connect beyond it is refused with
  // OUT_OF_RESOURCES and a reason. Any thread.
  void setMaxConnectors(std::size_t bound);

  // A copy of the connectors' profiles, for the component to keep while the port is withdrawn.
  RTC::ConnectorProfileList connectorProfiles() const;
  // Takes up connectors that a withdrawn port of the same name had: subscribes to the peers they
  // name again and records them under their old ids. A connector whose peer no longer knows its
  // id, or whose subscription fails in any way (an exception included: a peer gone or frozen), is
  // dropped with one line naming the port, the connector and why; no exception of a subscription
  // leaves it. Calls the peers (bounded by the ORB's call timeout); call it with no lock held, in
  // the thread that registers the port.
  std::size_t restoreConnectors(const RTC::ConnectorProfileList& connectors);

  // This port's counters and those of the connectors whose calls it makes, judged at `now`. The
  // base gives the name and the port type with every counter at 0; data ports add their counters.
  // Any thread, several at once; reads counters only, so it never disturbs the traffic.
  virtual RTC::PortStats getStatistics(const ClockReading& now);

  // Where taps watch this port's samples; nullptr for a port that carries no data. Any thread.
  virtual std::shared_ptr<TapPoint> tapPoint() const { return nullptr; }

  // Called by the port's in-port provider after it stored a sample, in the ORB thread of that put,
  // with no lock held: lets an event-driven context of the owner run.
  void dataReceived();

  // RTC::Port
  RTC::PortProfile* get_port_profile() override;
  RTC::ConnectorProfileList* get_connector_profiles() override;
  RTC::ConnectorProfile* get_connector_profile(const char* connector_id) override;
  RTC::ReturnCode_t connect(RTC::ConnectorProfile& connector_profile) override;
  RTC::ReturnCode_t disconnect(const char* connector_id) override;
  RTC::ReturnCode_t disconnect_all() override;
  RTC::ReturnCode_t notify_connect(RTC::ConnectorProfile& connector_profile) override;
  RTC::ReturnCode_t notify_disconnect(const char* connector_id) override;

 protected:
  // Connection steps that concrete ports implement. On failure they return an error and set
  // `reason` to one line that says why; they leave nothing set up behind.
  virtual RTC::ReturnCode_t publishInterfaces(RTC::ConnectorProfile& profile, std::string& reason);
  virtual RTC::ReturnCode_t subscribeInterfaces(const RTC::ConnectorProfile& profile, std::string& reason);
  virtual void unsubscribeInterfaces(const RTC::ConnectorProfile& profile);

  // Pass the profile to the port after this one in the profile's list (remote calls, bounded by the
  // ORB's call timeout).
  RTC::ReturnCode_t connectNext(RTC::ConnectorProfile& profile);
  RTC::ReturnCode_t disconnectNext(const RTC::ConnectorProfile& profile);

  // Fills the connector's id, name, data-flow and subscription type from its recorded profile; a
  // connector not recorded (yet) gets its id only.
  void describeConnector(const std::string& id, RTC::ConnectorStats& into) const;

 private:
  // Index of this port in the profile's port list, -1 when absent.
  CORBA::Long indexOf(const RTC::ConnectorProfile& profile) const;
  bool findConnector(const std::string& id, RTC::ConnectorProfile& out) const VANTREL_EXCLUDES(profileMutex_);
  bool eraseConnector(const std::string& id, RTC::ConnectorProfile* erased) VANTREL_EXCLUDES(profileMutex_);
  void recordConnector(const RTC::ConnectorProfile& profile, std::size_t bytes)
      VANTREL_REQUIRES(profileMutex_);
  // Puts `reason` into a profile refused for its size, reduced so that the reply stays small.
  void refuseOversized(RTC::ConnectorProfile& profile, const std::string& reason) const;
  std::string budgetReason(std::size_t held, std::size_t bytes) const;
  // "" when every peer of the connector still holds it; otherwise why it cannot come back: a peer
  // that disconnected it meanwhile, or one that does not answer within a short bound (gone or
  // frozen: a connector restored to it would only fail).
  std::string whyPeerLost(const RTC::ConnectorProfile& profile) const;
  // Restores one connector: true when it is back; false with `reason` empty when there is nothing
  // to restore (an empty id, one already held, the port withdrawn), else with the reason it is
  // dropped. Exceptions of the peer calls propagate, nothing subscribed left behind.
  bool restoreOne(const RTC::ConnectorProfile& profile, std::string& reason);

  // One connector place, and the bytes of the port's budget, reserved for a connect in progress;
  // returned unless committed.
  class ConnectorSlot {
   public:
    explicit ConnectorSlot(PortBase& port);
    ~ConnectorSlot();
    ConnectorSlot(const ConnectorSlot&) = delete;
    ConnectorSlot& operator=(const ConnectorSlot&) = delete;
    bool taken() const { return taken_; }
    // Holds `bytes` of the budget for this connector instead of what it held before; false, with
    // what the port holds and others reserved in `held`, when they do not fit beside those.
    bool reserve(std::size_t bytes, std::size_t& held);
    void commit();  // with profileMutex_ held, right after the connector was recorded

   private:
    PortBase& port_;
    bool taken_ = false;
    std::size_t reserved_ = 0;
  };

  const std::string name_;
  SDOPackage::NVList profileProperties_;
  PortableServer::POA_var poa_;
  RTC::Port_var portRef_;
  // Set when the component registers the port; a peer holding the port's lasting reference may put
  // into it before that (a component started again on its endpoint), from an ORB thread.
  std::atomic<RTObject_impl*> owner_{nullptr};
  std::string profileName_;
  std::atomic<bool> deactivated_{false};
  bool stableIds_ = false;
  std::atomic<std::size_t> maxConnectors_{64};
  std::size_t budget_ = 0;  // connectorBudget(), read once the ORB exists

  mutable Mutex profileMutex_;
  RTC::ConnectorProfileList connectors_ VANTREL_GUARDED_BY(profileMutex_);
  // The encoded size of each of connectors_, in the same order, and their sum.
  std::vector<std::size_t> connectorSizes_ VANTREL_GUARDED_BY(profileMutex_);
  std::size_t connectorBytes_ VANTREL_GUARDED_BY(profileMutex_) = 0;
  // Connects past the bound check, not yet recorded, and the bytes they reserved.
  std::size_t pendingConnects_ VANTREL_GUARDED_BY(profileMutex_) = 0;
  std::size_t pendingBytes_ VANTREL_GUARDED_BY(profileMutex_) = 0;
};

}  // namespace RTC
