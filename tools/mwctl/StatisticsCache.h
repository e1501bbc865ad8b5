#pragma once

#include <map>
#include <string>

#include "Statistics.hh"
#include "tools/client/PortViews.h"
#include "tools/client/Resolver.h"

namespace vantrel::tools {

// The counters of the components that `show` meets, each read at most once (one bounded call per
// component). A connector is counted by the side that makes its calls, the out-port for push and
// the in-port for pull, which may be the peer's component in another process.
//
// Owner: one command, in its main thread.
class StatisticsCache {
 public:
  explicit StatisticsCache(Resolver& resolver) : resolver_(resolver) {}

  struct Entry {
    const RTC::ConnectorStats* stats = nullptr;  // lent, valid while the cache lives; null: unknown
    std::string countedBy;                       // instance name of the counting component
    std::string why;                             // when unknown
  };
  // The counters of `connector`, a connector of one of `self`'s ports: from self, else from the
  // component that owns its peer port (found at the peer port's address under the instance name its
  // profile shows). A push connector that self's in-port lists (the reader's view of a shared-memory
  // connector) is taken from the out-port's component first, and from self when that one cannot say.
  Entry find(const Component& self, const ConnectorView& connector);

 private:
  struct Read {
    bool ok = false;
    RTC::ComponentStats_var stats;  // when ok
    std::string why;                // when not
  };
  const Read& read(const std::string& key, RTC::RTObject_ptr ref, const CallSite& site);
  // The counters as the component of the connector's (non-nil) peer port has them.
  Entry findAtPeer(const std::string& selfInstance, const ConnectorView& connector);

  Resolver& resolver_;
  std::map<std::string, Read> reads_;  // by component address
};

// "HOST:PORT" of the process serving `object`, from its reference's IIOP profile; "" when it has
// none usable (a TLS-only or a local reference).
std::string processAddressOf(CORBA::Object_ptr object);

}  // namespace vantrel::tools
