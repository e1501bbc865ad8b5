#include "tools/mwctl/LocalPeer.h"

#include <unistd.h>

#include "port/PortRegistration.h"

namespace vantrel::tools {

LocalPeer::LocalPeer() : RTC::DataFlowComponentBase(nullptr) {
  RTC::Properties props;
  // Samples arrive through push connectors; the context only runs the lifecycle.
  props.setProperty("ec.kind", "event");
  setInstance("mwctl", "mwctl" + std::to_string(::getpid()), props);
}

void LocalPeer::start() {
  // An event context from the constructor's own properties: nothing to refuse.
  static_cast<void>(startStandalone());
}

std::unique_ptr<LocalPeer> LocalPeer::withInPort(Receiver receiver) {
  std::unique_ptr<LocalPeer> peer(new LocalPeer);
  peer->portName_ = "EchoIn";
  peer->observer_ = std::make_unique<Observer>(std::move(receiver));
  peer->inPort_ = std::make_unique<InPortType>("EchoIn", peer->value_, 64);
  peer->inPort_->setWriteObserver(peer->observer_.get());
  RTC::registerDataInPort(*peer, "EchoIn", *peer->inPort_);
  peer->start();
  return peer;
}

std::unique_ptr<LocalPeer> LocalPeer::withOutPort() {
  std::unique_ptr<LocalPeer> peer(new LocalPeer);
  peer->portName_ = "PubOut";
  peer->outPort_ = std::make_unique<OutPortType>("PubOut", peer->value_, 8);
  RTC::registerDataOutPort(*peer, "PubOut", *peer->outPort_);
  peer->start();
  return peer;
}

LocalPeer::~LocalPeer() {
  // Withdraws the port objects (and stops their publishers) while the typed ports still exist.
  finalize();
}

Port LocalPeer::port() {
  RTC::PortList_var list = get_ports();
  Port port;
  if (list->length() > 0) port.ref = RTC::Port::_duplicate(list[0].in());
  port.name = portName_;
  port.fullName = getInstanceName() + "." + portName_;
  port.type = inPort_ ? "DataInPort" : "DataOutPort";
  port.display = "mwctl." + portName_;
  port.site = CallSite{"mwctl", getInstanceName()};
  return port;
}

void LocalPeer::write(const RTC::TimedOdometry& sample) {
  if (outPort_) outPort_->write(sample);
}

}  // namespace vantrel::tools
