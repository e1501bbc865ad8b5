/*
 * Decides from a connector's properties whether a port can serve it and which end calls.
 */
#include "port/DataPortEnds.h"

#include "middleware/connector/ConnectorCheck.h"

namespace RTC {

Outcome ConnectorSide::usable(const ConnectorProfile& profile) {
  return checkDataPortConnector(profile.properties);
}

// Pull providers on a non-push connector compare false with false, which gives true.
bool ConnectorSide::peerCallsProviders(const ConnectorProfile& profile) const {
  return isPushConnector(profile.properties) == (serves_ == ProvidersServe::push);
}

}  // namespace RTC
