/*
 * Finds the counters of one connector by its id, first in the statistics of the component at hand
 * and then, if that one lacks them or has only the reader's view, in those of the component at the
 * other end. Both lookups go through one map of replies that also keeps failures, so asking again
 * under the same key makes no second call. The peer is reached by a corbaloc reference built from
 * the address in its port's IIOP profile and its instance name. Results point into the stored
 * replies, so they must not outlive the map.
 */
#include "tools/mwctl/StatisticsCache.h"

#include <omniORB4/IIOP.h>
#include <omniORB4/omniIOR.h>

namespace vantrel::tools {
namespace {

// The pointer returned leads into stats, which must outlive it. readerView is written only on a
// match, so a caller has to initialise it.
const RTC::ConnectorStats* findConnector(const RTC::ComponentStats& stats, const std::string& id,
                                         bool* readerView = nullptr) {
  for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
    const RTC::PortStats& port = stats.ports[i];
    for (CORBA::ULong j = 0; j < port.connectors.length(); ++j) {
      if (id != port.connectors[j].connector_id.in()) continue;
      if (readerView != nullptr) {
        *readerView = std::string(port.port_type.in()) == "DataInPort" &&
                      std::string(port.connectors[j].dataflow_type.in()) == "Push";
      }
      return &port.connectors[j];
    }
  }
  return nullptr;
}

}  // namespace

std::string processAddressOf(CORBA::Object_ptr object) {
  if (CORBA::is_nil(object) || object->_NP_is_pseudo()) return "";
  omniIOR* ior = object->_PR_getobj()->_getIOR();
  std::string address;
  const IOP::TaggedProfileList& profiles = ior->iopProfiles();
  for (CORBA::ULong i = 0; i < profiles.length() && address.empty(); ++i) {
    if (profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
    try {
      IIOP::ProfileBody body;
      IIOP::unmarshalProfile(profiles[i], body);
      // Port 0: the object is reachable over TLS only, which a plain corbaloc cannot name.
      if (body.address.port == 0) continue;
      const std::string host = body.address.host.in();
      // An IPv6 host needs brackets to keep its colons apart from the port's: "::1" with port 2810
      // becomes "[::1]:2810".
      address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                std::to_string(body.address.port);
    } catch (const CORBA::Exception&) {
      // A profile this ORB cannot read: try the next.
    }
  }
  // _getIOR() handed over a counted reference. It is given back only here because profiles refers
  // into the IOR; address is a copy and stays good.
  ior->release();
  return address;
}

const StatisticsCache::Read& StatisticsCache::read(const std::string& key, RTC::RTObject_ptr ref,
                                                   const CallSite& site) {
  const auto known = reads_.find(key);
  if (known != reads_.end()) return known->second;
  // The entry exists before the call, so a failure is remembered with its reason. Inserting into a
  // std::map moves no other element, so find can keep using self's reply while findAtPeer adds the
  // peer's.
  Read& entry = reads_[key];
  try {
    entry.stats = remote(site, resolver_.timeoutMs(), [&] { return ref->get_statistics(); });
    entry.ok = true;
  } catch (const ToolError& e) {
    entry.why = e.what();
  }
  return entry;
}

StatisticsCache::Entry StatisticsCache::find(const Component& self, const ConnectorView& connector) {
  Entry entry;
  const Read& own = read(self.display, self.ref.in(), self.site);
  // A push connector that an in-port lists (one over shared memory) is its reader's view: the
  // out-port that sends still counts it, and the reader's view stands in only when that one cannot.
  Entry readerView;
  if (own.ok) {
    bool onlyTheReader = false;
    entry.stats = findConnector(own.stats.in(), connector.id, &onlyTheReader);
    if (entry.stats != nullptr) {
      entry.countedBy = self.instance;
      if (!onlyTheReader) return entry;
      // Set the reader's view aside and start afresh, so that no field of it mixes with the peer's
      // answer.
      readerView = entry;
      entry = Entry{};
    }
  }
  if (CORBA::is_nil(connector.peer)) {
    if (readerView.stats != nullptr) return readerView;
    entry.why = own.why.empty() ? "not counted by " + self.instance + ", and it has no peer" : own.why;
    return entry;
  }
  Entry counted = findAtPeer(self.instance, connector);
  if (counted.stats == nullptr && readerView.stats != nullptr) return readerView;
  return counted;
}

StatisticsCache::Entry StatisticsCache::findAtPeer(const std::string& selfInstance,
                                                   const ConnectorView& connector) {
  Entry entry;
  // The peer's profile name is "<instance>.<port>"; a name in parentheses says why it is unknown.
  if (connector.peerName.empty() || connector.peerName[0] == '(') {
    entry.why = "the peer counts it";  // and the peer's own column says why it did not answer
    return entry;
  }
  // "odom0.out" gives "odom0"; a name without a dot is taken whole, since substr then gets npos as
  // its length.
  const std::string instance = connector.peerName.substr(0, connector.peerName.find('.'));
  const std::string hostPort = processAddressOf(connector.peer.in());
  if (hostPort.empty()) {
    entry.why = "cannot tell where " + instance + " runs, which counts it";
    return entry;
  }
  const std::string key = hostPort + "/" + instance;
  const CallSite site{hostPort, instance};
  CORBA::Object_var object;
  try {
    object = resolver_.orb().orb()->string_to_object(("corbaloc::" + key).c_str());
  } catch (const CORBA::Exception& e) {
    entry.why = describeFailure(e, site, resolver_.timeoutMs());
    return entry;
  }
  // The unchecked narrow asks the remote object nothing about its type, which leaves the
  // time-bounded call in read as the one that contacts the peer.
  RTC::RTObject_var peer = RTC::RTObject::_unchecked_narrow(object.in());
  const Read& theirs = read(key, peer.in(), site);
  if (!theirs.ok) {
    entry.why = theirs.why;
    return entry;
  }
  entry.stats = findConnector(theirs.stats.in(), connector.id);
  if (entry.stats == nullptr) {
    entry.why = "neither " + selfInstance + " nor " + instance + " counts it";
  } else {
    entry.countedBy = instance;
  }
  return entry;
}

}  // namespace vantrel::tools
