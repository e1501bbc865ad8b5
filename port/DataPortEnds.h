#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Port.hh"
#include "middleware/base/Outcome.h"

namespace RTC {

// Which connectors make a peer call this port's providers: an in-port's provider takes pushed
// samples, an out-port's provider serves pulls.
enum class ProvidersServe { push, pull };

// The side of a connector that a port object is on, told by the connector's properties.
class ConnectorSide {
 public:
  explicit ConnectorSide(ProvidersServe serves) : serves_(serves) {}

  // Whether a data port can serve the connector; if not, one line that says what is wrong and what
  // would do.
  static Outcome usable(const ConnectorProfile& profile);

  // Whether the connector makes its peer call our providers; otherwise we call the peer through a
  // consumer of our own.
  bool peerCallsProviders(const ConnectorProfile& profile) const;

 private:
  const ProvidersServe serves_;
};

// The transport ends that a port object owns: the providers its peers call and the consumers with
// which it calls its peers. They go with the port object, providers first; the port object's
// destructor has made the port unreachable and dropped its connections before that. Filled by the
// port object's constructor, read-only afterwards.
template <class Provider, class Consumer>
class DataPortEnds : public ConnectorSide {
 public:
  using ConnectorSide::ConnectorSide;

  // Turns away a connector the port cannot serve, with the reason in one line. Otherwise lets each
  // provider add its entries when the peer is to call them, and leaves the properties as they are
  // when we call the peer.
  ReturnCode_t publishInterfaces(ConnectorProfile& profile, std::string& reason) {
    if (Outcome check = usable(profile); !check.ok) {
      reason = check.reason;
      return RTC::BAD_PARAMETER;
    }
    if (peerCallsProviders(profile)) {
      for (const auto& provider : providers) provider->publishInterface(profile.properties);
    }
    return RTC::RTC_OK;
  }

  // A consumer of the connector's peer: `consumer` once it took the peer's reference from the
  // connector's properties, else null with `reason` saying that the connector carries `lacking`.
  static std::unique_ptr<Consumer> subscribed(std::unique_ptr<Consumer> consumer,
                                              const ConnectorProfile& profile, const std::string& lacking,
                                              std::string& reason) {
    if (consumer->subscribeInterface(profile.properties)) return consumer;
    reason = std::string("the connector carries ") + lacking;
    return nullptr;
  }

  std::vector<std::unique_ptr<Consumer>> consumers;  // declared first: outlives the providers
  std::vector<std::unique_ptr<Provider>> providers;
};

}  // namespace RTC
