#pragma once

#include "SDOPackage.hh"

namespace RTC {

class ConnectorStatistics;

// The in-port side's view of a connected peer's out-port: pull() fetches the peer's newest sample
// into the in-port.
//
// Threads: pull() runs in whatever thread the middleware pulls from; subscribeInterface() and
// unsubscribeInterface() in the thread that carries the connection request.
class OutPortConsumer {
 public:
  virtual ~OutPortConsumer();

  // One remote call, bounded by the ORB's call timeout; catches what the call raises.
  virtual void pull() = 0;
  // Takes the peer from a connector's properties; false when they name no usable peer.
  virtual bool subscribeInterface(const SDOPackage::NVList& properties) = 0;
  virtual void unsubscribeInterface(const SDOPackage::NVList& properties) = 0;
  // Where pull() records how each of its calls ended; null (the default) records nothing. Lent: the
  // owner of the statistics (the connector's pull connector) sets it before the first pull() and keeps
  // it alive for the consumer's life. A consumer that keeps no counters ignores it.
  virtual void setStatistics(ConnectorStatistics* /*statistics*/) {}
};

inline OutPortConsumer::~OutPortConsumer() = default;

}  // namespace RTC
