#pragma once

#include "SDOPackage.hh"

namespace RTC {

class ConnectorStatistics;

// The out-port side's view of a connected peer's in-port: push() sends the port's newest sample to
// it. A port object keeps one consumer; each push connector's publisher owns a clone of it.
//
// Threads: push() runs in a publisher's thread (or the writer's, for Flush), possibly for several
// clones of one consumer at once; subscribeInterface() and unsubscribeInterface() in the thread
// that carries the connection request. One instance is never called from two threads at once.
class InPortConsumer {
 public:
  virtual ~InPortConsumer();

  // One remote call, bounded by the ORB's call timeout; catches what the call raises.
  virtual void push() = 0;
  // A new, independent consumer bound to the same buffer and peer; the caller owns it.
  virtual InPortConsumer* clone() const = 0;
  // Takes the peer from a connector's properties; false when they name no usable peer.
  virtual bool subscribeInterface(const SDOPackage::NVList& properties) = 0;
  virtual void unsubscribeInterface(const SDOPackage::NVList& properties) = 0;
  // Where push() records how each of its calls ended; null (the default) records nothing. Lent: the
  // owner of the statistics (the connector's publisher) sets it before the first push() and keeps
  // it alive for the consumer's life. A clone starts without statistics. A consumer that keeps no
  // counters ignores it.
  virtual void setStatistics(ConnectorStatistics* /*statistics*/) {}
};

inline InPortConsumer::~InPortConsumer() = default;

}  // namespace RTC
