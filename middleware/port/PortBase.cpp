#include "middleware/port/PortBase.h"

#include <atomic>
#include <chrono>
#include <random>

#include "middleware/base/Log.h"
#include "middleware/base/NVUtil.h"
#include "middleware/component/RTObject.h"
#include "middleware/connector/ConnectorBounds.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/connector/StaleConnectionRetry.h"
#include "middleware/orb/CallerAddress.h"
#include "middleware/orb/OrbContext.h"
#include "middleware/orb/ServantBoundary.h"
#include "middleware/port/PortPOA.h"

namespace RTC {
namespace {

constexpr CORBA::ULong kPeerCheckTimeoutMs = 500;

std::string newConnectorId() {
  static std::atomic<unsigned long> serial{0};
  static const unsigned long salt =
      static_cast<unsigned long>(std::random_device{}()) ^
      static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char text[64];
  std::snprintf(text, sizeof text, "conn-%08lx-%lu", salt & 0xffffffffUL, ++serial);
  return text;
}

void setReason(RTC::ConnectorProfile& profile, const std::string& reason) {
  const CORBA::Long index = NVUtil::find_index(profile.properties, ConnectorProperty::kConnectReason);
  if (index >= 0) {
    profile.properties[index].value <<= reason.c_str();
  } else {
    NVUtil::appendString(profile.properties, ConnectorProperty::kConnectReason, reason.c_str());
  }
}

}  // namespace

PortBase::PortBase(const char* name, const std::string& owner)
    : name_(name != nullptr ? name : ""), profileName_(name_) {
  PortableServer::POA_var root = OrbContext::rootPOA();
  if (CORBA::is_nil(root)) {
    // No ORB in this process yet: a port object cannot exist without one.
    throw CORBA::BAD_INV_ORDER();
  }
  PortPOA place = createPortPOA(root, owner, name_);
  poa_ = place.poa._retn();
  stableIds_ = place.stableIds;
  CORBA::Object_var object = activateServant(poa_.in(), stableIds_, this, "port");
  portRef_ = RTC::Port::_narrow(object.in());
  budget_ = connectorBudget();
}

PortBase::~PortBase() {
  // Concrete ports call deactivate() in their own destructors, while their overrides still exist;
  // this only catches a port that was never registered.
  deactivate();
}

void PortBase::setOwner(RTObject_impl* owner, const std::string& instanceName) {
  owner_.store(owner, std::memory_order_release);
  profileName_ = instanceName.empty() ? name_ : instanceName + "." + name_;
}

void PortBase::deactivate() {
  if (deactivated_.exchange(true)) return;

  RTC::ConnectorProfileList connectors;
  {
    MutexLock lock(profileMutex_);
    connectors = connectors_;
    connectors_.length(0);
    connectorSizes_.clear();
    connectorBytes_ = 0;
  }
  for (CORBA::ULong i = 0; i < connectors.length(); ++i) {
    unsubscribeInterfaces(connectors[i]);
  }

  if (CORBA::is_nil(poa_)) return;
  try {
    // Turns new calls away at once and waits for the running ones, so no servant of this port is
    // still executing when we return.
    poa_->destroy(true, true);
  } catch (const CORBA::BAD_INV_ORDER&) {
    // Called from inside an upcall: waiting would deadlock. Without the wait a call already running
    // may outlive us; lifecycle transitions run in the execution context to avoid exactly this.
    logLine("port " + profileName_ + " withdrawn from inside a remote call; running calls not awaited");
    try {
      poa_->destroy(true, false);
    } catch (const CORBA::Exception&) {
    }
  } catch (const CORBA::Exception&) {
    // The ORB is already shutting down and took the POA with it.
  }
  portRef_ = RTC::Port::_nil();
  poa_ = PortableServer::POA::_nil();
}

CORBA::Long PortBase::indexOf(const RTC::ConnectorProfile& profile) const {
  if (CORBA::is_nil(portRef_)) return -1;
  for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
    if (CORBA::is_nil(profile.ports[i])) continue;
    try {
      if (profile.ports[i]->_is_equivalent(portRef_.in())) return static_cast<CORBA::Long>(i);
    } catch (const CORBA::Exception&) {
    }
  }
  return -1;
}

bool PortBase::findConnector(const std::string& id, RTC::ConnectorProfile& out) const {
  MutexLock lock(profileMutex_);
  for (CORBA::ULong i = 0; i < connectors_.length(); ++i) {
    if (id == static_cast<const char*>(connectors_[i].connector_id)) {
      out = connectors_[i];
      return true;
    }
  }
  return false;
}

bool PortBase::eraseConnector(const std::string& id, RTC::ConnectorProfile* erased) {
  MutexLock lock(profileMutex_);
  const CORBA::ULong n = connectors_.length();
  for (CORBA::ULong i = 0; i < n; ++i) {
    if (id == static_cast<const char*>(connectors_[i].connector_id)) {
      if (erased != nullptr) *erased = connectors_[i];
      for (CORBA::ULong j = i + 1; j < n; ++j) connectors_[j - 1] = connectors_[j];
      connectors_.length(n - 1);
      connectorBytes_ -= connectorSizes_[i];
      connectorSizes_.erase(connectorSizes_.begin() + i);
      return true;
    }
  }
  return false;
}

void PortBase::recordConnector(const RTC::ConnectorProfile& profile, std::size_t bytes) {
  const CORBA::ULong n = connectors_.length();
  connectors_.length(n + 1);
  connectors_[n] = profile;
  connectorSizes_.push_back(bytes);
  connectorBytes_ += bytes;
}

void PortBase::refuseOversized(RTC::ConnectorProfile& profile, const std::string& reason) const {
  trimRefusedProfile(profile);
  setReason(profile, "port " + profileName_ + " refuses the connector: " + reason);
}

std::string PortBase::budgetReason(std::size_t held, std::size_t bytes) const {
  return "port " + profileName_ + " holds " + std::to_string(held) +
         " bytes of connector profiles and this connector takes " + std::to_string(bytes) +
         " more, beyond its budget of " + std::to_string(budget_) +
         " bytes (a quarter of orb.max_message_size, at most 1 MiB); disconnect one first";
}

RTC::PortProfile* PortBase::get_port_profile() try {
  auto* profile = new RTC::PortProfile;
  profile->name = profileName_.c_str();
  profile->properties = profileProperties_;
  MutexLock lock(profileMutex_);
  profile->connector_profiles = connectors_;
  return profile;
} catch (...) {
  return servantFailure<RTC::PortProfile*>("Port::get_port_profile");
}

RTC::ConnectorProfileList* PortBase::get_connector_profiles() try {
  MutexLock lock(profileMutex_);
  return new RTC::ConnectorProfileList(connectors_);
} catch (...) {
  return servantFailure<RTC::ConnectorProfileList*>("Port::get_connector_profiles");
}

RTC::ConnectorProfile* PortBase::get_connector_profile(const char* connector_id) try {
  auto* profile = new RTC::ConnectorProfile;
  if (connector_id != nullptr) findConnector(connector_id, *profile);
  return profile;
} catch (...) {
  return servantFailure<RTC::ConnectorProfile*>("Port::get_connector_profile");
}

RTC::ReturnCode_t PortBase::connect(RTC::ConnectorProfile& profile) try {
  if (deactivated_.load()) {
    setReason(profile, "port " + profileName_ + " is being withdrawn");
    return RTC::PRECONDITION_NOT_MET;
  }
  // The client's profile gets the tighter bound: the ports on the way still add their entries.
  if (Outcome bounded = checkConnectorProfile(profile, ProfileSource::Client); !bounded.ok) {
    refuseOversized(profile, bounded.reason);
    return RTC::BAD_PARAMETER;
  }
  if (profile.ports.length() < 1) {
    setReason(profile, "the connector names no port");
    return RTC::BAD_PARAMETER;
  }
  if (indexOf(profile) < 0) {
    setReason(profile, "port " + profileName_ + " is not in the connector's port list");
    return RTC::BAD_PARAMETER;
  }
  if (std::string(profile.connector_id.in()).empty()) {
    profile.connector_id = newConnectorId().c_str();
  }
  if (std::string(profile.name.in()).empty()) {
    profile.name = profile.connector_id;
  }
  // Recorded where the call arrives, so no caller chooses what it says about itself.
  if (const std::string origin = callerAddress(); !origin.empty()) {
    const CORBA::Long at = NVUtil::find_index(profile.properties, ConnectorProperty::kConnectOrigin);
    if (at >= 0) {
      profile.properties[static_cast<CORBA::ULong>(at)].value <<= origin.c_str();
    } else {
      NVUtil::appendString(profile.properties, ConnectorProperty::kConnectOrigin, origin.c_str());
    }
  }
  RTC::Port_var first = RTC::Port::_duplicate(profile.ports[0]);
  if (CORBA::is_nil(first)) {
    setReason(profile, "the connector's first port is nil");
    return RTC::BAD_PARAMETER;
  }
  try {
    return callRetryingStaleConnection([&] { return first->notify_connect(profile); });
  } catch (const CORBA::Exception& e) {
    // When the first port is this one, the call failed further down the chain: a peer that is
    // gone, or one so slow that the whole set-up ran out of time.
    const bool firstIsThis = first->_is_equivalent(getPortRef());
    const std::string failed = e._name();
    if (failed == "TIMEOUT") {
      setReason(profile,
                "a port of the connector did not answer in time (TIMEOUT): is a peer frozen or overloaded?");
    } else if (firstIsThis) {
      setReason(profile, "a peer port of the connector is unreachable (" + failed + ")");
    } else {
      setReason(profile, "the connector's first port is unreachable (" + failed + ")");
    }
    return RTC::RTC_ERROR;
  }
} catch (...) {
  return servantFailure<RTC::ReturnCode_t>("Port::connect");
}

RTC::ReturnCode_t PortBase::notify_connect(RTC::ConnectorProfile& profile) try {
  if (deactivated_.load()) {
    setReason(profile, "port " + profileName_ + " is being withdrawn");
    return RTC::PRECONDITION_NOT_MET;
  }
  // Before anything quotes the profile or passes it on.
  if (Outcome bounded = checkConnectorProfile(profile, ProfileSource::Port); !bounded.ok) {
    refuseOversized(profile, bounded.reason);
    return RTC::BAD_PARAMETER;
  }
  const std::string id = profile.connector_id.in();
  RTC::ConnectorProfile existing;
  if (id.empty() || findConnector(id, existing)) {
    setReason(profile, "connector id \"" + id + "\" is empty or already in use on " + profileName_);
    return RTC::BAD_PARAMETER;
  }

  // The slot is taken before the chain runs and given back on every failure, so connects racing
  // each other cannot overshoot the bound together.
  ConnectorSlot slot(*this);
  if (!slot.taken()) {
    setReason(profile, "port " + profileName_ + " is at its bound of " +
                           std::to_string(maxConnectors_.load()) +
                           " connectors (port.max_connectors); disconnect one first");
    return RTC::OUT_OF_RESOURCES;
  }
  // A port whose budget this profile already overshoots need not ask its peers.
  std::size_t held = 0;
  std::size_t bytes = encodedSize(profile);
  if (!slot.reserve(bytes, held)) {
    refuseOversized(profile, budgetReason(held, bytes));
    return RTC::OUT_OF_RESOURCES;
  }

  std::string reason;
  RTC::ReturnCode_t rc = publishInterfaces(profile, reason);
  if (rc != RTC::RTC_OK) {
    setReason(profile, profileName_ + ": " + reason);
    return rc;
  }
  rc = connectNext(profile);
  if (rc != RTC::RTC_OK) {
    return rc;  // the later port said why
  }
  // What the later ports sent back is what this port would store: bounded again, the later ports
  // undone when it is too much.
  if (Outcome bounded = checkConnectorProfile(profile, ProfileSource::Port); !bounded.ok) {
    disconnectNext(profile);
    refuseOversized(profile, bounded.reason);
    return RTC::BAD_PARAMETER;
  }
  bytes = encodedSize(profile);
  if (!slot.reserve(bytes, held)) {
    disconnectNext(profile);
    refuseOversized(profile, budgetReason(held, bytes));
    return RTC::OUT_OF_RESOURCES;
  }
  rc = subscribeInterfaces(profile, reason);
  if (rc != RTC::RTC_OK) {
    disconnectNext(profile);
    setReason(profile, profileName_ + ": " + reason);
    return rc;
  }
  {
    MutexLock lock(profileMutex_);
    recordConnector(profile, bytes);
    slot.commit();
  }
  if (deactivated_.load()) {
    // Withdrawn while we were connecting: undo, so no publisher outlives the port.
    RTC::ConnectorProfile erased;
    if (eraseConnector(id, &erased)) unsubscribeInterfaces(erased);
    setReason(profile, "port " + profileName_ + " was withdrawn while connecting");
    return RTC::PRECONDITION_NOT_MET;
  }
  return RTC::RTC_OK;
} catch (...) {
  return servantFailure<RTC::ReturnCode_t>("Port::notify_connect");
}

PortBase::ConnectorSlot::ConnectorSlot(PortBase& port) : port_(port) {
  MutexLock lock(port_.profileMutex_);
  if (port_.connectors_.length() + port_.pendingConnects_ < port_.maxConnectors_.load()) {
    ++port_.pendingConnects_;
    taken_ = true;
  }
}

PortBase::ConnectorSlot::~ConnectorSlot() {
  if (!taken_) return;
  MutexLock lock(port_.profileMutex_);
  --port_.pendingConnects_;
  port_.pendingBytes_ -= reserved_;
}

bool PortBase::ConnectorSlot::reserve(std::size_t bytes, std::size_t& held) {
  MutexLock lock(port_.profileMutex_);
  held = port_.connectorBytes_ + port_.pendingBytes_ - reserved_;
  if (held + bytes > port_.budget_) return false;
  port_.pendingBytes_ += bytes;
  port_.pendingBytes_ -= reserved_;
  reserved_ = bytes;
  return true;
}

void PortBase::ConnectorSlot::commit() {
  // The caller holds it, having just recorded the connector; the analysis cannot tell that port_
  // is the caller's own port, so commit() asserts it rather than requiring it.
  port_.profileMutex_.assertHeld();
  --port_.pendingConnects_;
  port_.pendingBytes_ -= reserved_;
  reserved_ = 0;
  taken_ = false;
}

void PortBase::setMaxConnectors(std::size_t bound) { maxConnectors_.store(bound > 0 ? bound : 1); }

RTC::ConnectorProfileList PortBase::connectorProfiles() const {
  MutexLock lock(profileMutex_);
  return connectors_;
}

std::string PortBase::whyPeerLost(const RTC::ConnectorProfile& profile) const {
  const CORBA::Long self = indexOf(profile);
  for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
    if (static_cast<CORBA::Long>(i) == self || CORBA::is_nil(profile.ports[i])) continue;
    try {
      // A copy of the reference, so the short bound applies to this question only: a frozen peer
      // holds up the activation that restores it for a moment, not for a full call timeout.
      CORBA::ORB_var orb = OrbContext::orb();
      if (CORBA::is_nil(orb)) continue;
      CORBA::String_var text = orb->object_to_string(profile.ports[i]);
      CORBA::Object_var object = orb->string_to_object(text.in());
      omniORB::setClientCallTimeout(object.in(), kPeerCheckTimeoutMs);
      RTC::Port_var peer = RTC::Port::_unchecked_narrow(object.in());
      RTC::ConnectorProfile_var held = peer->get_connector_profile(profile.connector_id.in());
      if (std::string(held->connector_id.in()) != profile.connector_id.in()) {
        return "its peer disconnected it meanwhile";
      }
    } catch (const CORBA::SystemException& e) {
      // A peer that does not answer (gone or frozen) is asked here, not left to the narrowing
      // below: that one asks the peer only while the reference's type is unknown to this ORB, so
      // it would let a frozen peer's connector back. Any other answer came from the peer's ORB
      // (no such object, ...): what the subscription finds decides.
      const std::string name = e._name();
      if (name == "TIMEOUT" || name == "TRANSIENT" || name == "COMM_FAILURE") {
        return "its peer cannot be reached (CORBA::" + name + ")";
      }
    } catch (const CORBA::Exception&) {
    }
  }
  return "";
}

bool PortBase::restoreOne(const RTC::ConnectorProfile& profile, std::string& reason) {
  const std::string id = profile.connector_id.in();
  RTC::ConnectorProfile existing;
  if (deactivated_.load() || id.empty() || findConnector(id, existing)) return false;
  // A peer that disconnected meanwhile has forgotten the connector; bringing back our half would
  // send to a port that expects nothing from us.
  reason = whyPeerLost(profile);
  if (!reason.empty()) return false;
  bool subscribed = false;
  try {
    // A connector made with an untyped reference (a corbaloc address) is narrowed again here,
    // which asks the peer (_is_a, bounded by the ORB's call timeout): a peer gone or frozen raises.
    if (subscribeInterfaces(profile, reason) != RTC::RTC_OK) return false;
    subscribed = true;
    // Within the budget: it was when it was first recorded, under the same bounds.
    const std::size_t bytes = encodedSize(profile);
    MutexLock lock(profileMutex_);
    recordConnector(profile, bytes);
    return true;
  } catch (...) {
    // Subscribed but not recorded: no publisher may stay behind without its connector.
    if (subscribed) unsubscribeInterfaces(profile);
    throw;
  }
}

std::size_t PortBase::restoreConnectors(const RTC::ConnectorProfileList& connectors) {
  std::size_t restored = 0;
  for (CORBA::ULong i = 0; i < connectors.length(); ++i) {
    const RTC::ConnectorProfile& profile = connectors[i];
    std::string reason;
    // Nothing of a restore may fail the registration that runs it: a connector that does not come
    // back is dropped, whatever went wrong.
    try {
      if (restoreOne(profile, reason)) ++restored;
    } catch (const CORBA::Exception& e) {
      reason = std::string("its peer cannot be reached (CORBA::") + e._name() + ")";
    } catch (const std::exception& e) {
      reason = std::string("subscribing to its peer failed (") + e.what() + ")";
    } catch (...) {
      reason = "subscribing to its peer failed (an unknown exception)";
    }
    if (!reason.empty()) {
      logLine(profileName_ + ": connector " + profile.connector_id.in() + " is not restored: " + reason);
    }
  }
  return restored;
}

RTC::ReturnCode_t PortBase::connectNext(RTC::ConnectorProfile& profile) {
  const CORBA::Long index = indexOf(profile);
  if (index < 0) return RTC::BAD_PARAMETER;
  const CORBA::ULong next = static_cast<CORBA::ULong>(index) + 1;
  if (next >= profile.ports.length()) return RTC::RTC_OK;
  RTC::Port_var port = RTC::Port::_duplicate(profile.ports[next]);
  if (CORBA::is_nil(port)) {
    setReason(profile, "port " + std::to_string(next) + " of the connector is nil");
    return RTC::BAD_PARAMETER;
  }
  try {
    return callRetryingStaleConnection([&] { return port->notify_connect(profile); });
  } catch (const CORBA::Exception& e) {
    setReason(profile, "the peer port is unreachable (" + std::string(e._name()) + ")");
    return RTC::RTC_ERROR;
  }
}

RTC::ReturnCode_t PortBase::disconnectNext(const RTC::ConnectorProfile& profile) {
  const CORBA::Long index = indexOf(profile);
  if (index < 0) return RTC::BAD_PARAMETER;
  const CORBA::ULong next = static_cast<CORBA::ULong>(index) + 1;
  if (next >= profile.ports.length()) return RTC::RTC_OK;
  RTC::Port_var port = RTC::Port::_duplicate(profile.ports[next]);
  if (CORBA::is_nil(port)) return RTC::RTC_OK;
  try {
    return port->notify_disconnect(profile.connector_id.in());
  } catch (const CORBA::Exception&) {
    // A dead peer has nothing left to tear down.
    return RTC::RTC_ERROR;
  }
}

RTC::ReturnCode_t PortBase::disconnect(const char* connector_id) try {
  RTC::ConnectorProfile profile;
  if (connector_id == nullptr || !findConnector(connector_id, profile)) return RTC::BAD_PARAMETER;
  RTC::ReturnCode_t rc = RTC::RTC_ERROR;
  RTC::Port_var first = RTC::Port::_duplicate(profile.ports[0]);
  if (!CORBA::is_nil(first)) {
    try {
      rc = first->notify_disconnect(connector_id);
    } catch (const CORBA::Exception&) {
      rc = RTC::RTC_ERROR;
    }
  }
  // Whatever became of the chain, this side ends disconnected.
  RTC::ConnectorProfile erased;
  if (eraseConnector(connector_id, &erased)) {
    unsubscribeInterfaces(erased);
  }
  (void)rc;
  return RTC::RTC_OK;
} catch (...) {
  return servantFailure<RTC::ReturnCode_t>("Port::disconnect");
}

RTC::ReturnCode_t PortBase::notify_disconnect(const char* connector_id) try {
  RTC::ConnectorProfile profile;
  if (connector_id == nullptr || !eraseConnector(connector_id, &profile)) return RTC::BAD_PARAMETER;
  unsubscribeInterfaces(profile);
  disconnectNext(profile);
  return RTC::RTC_OK;
} catch (...) {
  return servantFailure<RTC::ReturnCode_t>("Port::notify_disconnect");
}

RTC::ReturnCode_t PortBase::disconnect_all() try {
  RTC::ConnectorProfileList connectors;
  {
    MutexLock lock(profileMutex_);
    connectors = connectors_;
  }
  for (CORBA::ULong i = 0; i < connectors.length(); ++i) {
    disconnect(connectors[i].connector_id.in());
  }
  return RTC::RTC_OK;
} catch (...) {
  return servantFailure<RTC::ReturnCode_t>("Port::disconnect_all");
}

RTC::ReturnCode_t PortBase::publishInterfaces(RTC::ConnectorProfile&, std::string&) { return RTC::RTC_OK; }

RTC::ReturnCode_t PortBase::subscribeInterfaces(const RTC::ConnectorProfile&, std::string&) {
  return RTC::RTC_OK;
}

void PortBase::unsubscribeInterfaces(const RTC::ConnectorProfile&) {}

RTC::PortStats PortBase::getStatistics(const ClockReading& /*now*/) {
  RTC::PortStats stats;
  stats.name = profileName_.c_str();
  stats.port_type = NVUtil::find_index(profileProperties_, "port.port_type") >= 0
                        ? NVUtil::toString(profileProperties_, "port.port_type").c_str()
                        : "";
  stats.received = 0;
  stats.refused = 0;
  stats.read = 0;
  stats.overwritten_unread = 0;
  stats.written = 0;
  stats.last_received_steady_ns = 0;
  stats.last_received_wall_ns = 0;
  stats.served = 0;
  stats.served_new = 0;
  stats.served_taken_by_push = 0;
  stats.served_repeated = 0;
  stats.last_served_steady_ns = 0;
  stats.last_served_wall_ns = 0;
  stats.max_connectors = static_cast<CORBA::ULong>(maxConnectors_.load());
  stats.connectors.length(0);
  return stats;
}

void PortBase::describeConnector(const std::string& id, RTC::ConnectorStats& into) const {
  into.connector_id = id.c_str();
  RTC::ConnectorProfile profile;
  if (!findConnector(id, profile)) {
    into.name = "";
    into.dataflow_type = "";
    into.subscription_type = "";
    return;
  }
  into.name = profile.name;
  const std::string dataflow = NVUtil::find_index(profile.properties, ConnectorProperty::kDataflowType) >= 0
                                   ? NVUtil::toString(profile.properties, ConnectorProperty::kDataflowType)
                                   : "";
  into.dataflow_type = dataflow.c_str();
  std::string subscription;
  if (dataflow == "Push") {
    // Absent means the publisher factory's default.
    subscription = NVUtil::find_index(profile.properties, ConnectorProperty::kSubscriptionType) >= 0
                       ? NVUtil::toString(profile.properties, ConnectorProperty::kSubscriptionType)
                       : "New";
  }
  into.subscription_type = subscription.c_str();
}

void PortBase::dataReceived() {
  if (RTObject_impl* owner = owner_.load(std::memory_order_acquire)) owner->dataReceived();
}

}  // namespace RTC
