#pragma once

#include "SDOPackage.hh"

namespace RTC {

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
};

inline OutPortConsumer::~OutPortConsumer() = default;

}  // namespace RTC
