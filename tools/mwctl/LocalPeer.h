#pragma once

#include <functional>
#include <memory>
#include <string>

#include "idl/MyDataType.h"
#include "middleware/component/DataFlowComponentBase.h"
#include "port/InPort.h"
#include "port/OutPort.h"
#include "port/PortCallback.h"
#include "port/RingBuffer.h"
#include "tools/client/Resolver.h"

namespace vantrel::tools {

// A component inside mwctl itself, with one odometry in-port or out-port, so that echo, stats and
// pub can connect to the ports of other processes. It has no manager: its ports live on mwctl's
// ORB, which must serve (ClientOrb::serve) before one is made.
//
// Threads: the receiver runs in the ORB thread that delivers each sample; write() from the one
// thread that publishes.
class LocalPeer : public RTC::DataFlowComponentBase {
 public:
  using Receiver = std::function<void(const RTC::TimedOdometry&)>;

  // In-port "EchoIn"; `receiver` sees every sample stored into it.
  static std::unique_ptr<LocalPeer> withInPort(Receiver receiver);
  // Out-port "PubOut".
  static std::unique_ptr<LocalPeer> withOutPort();
  ~LocalPeer() override;

  // The local port as the commands see ports.
  Port port();
  // Out-port only: stores the sample and lets the publishers send it.
  void write(const RTC::TimedOdometry& sample);

 private:
  using InPortType = RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer>;
  using OutPortType = RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer>;

  class Observer : public RTC::WriteObserver<RTC::TimedOdometry> {
   public:
    explicit Observer(Receiver receiver) : receiver_(std::move(receiver)) {}
    void operator()(const RTC::TimedOdometry& sample) override { receiver_(sample); }

   private:
    Receiver receiver_;
  };

  LocalPeer();
  void start();

  RTC::TimedOdometry value_{};
  std::unique_ptr<Observer> observer_;
  std::unique_ptr<InPortType> inPort_;
  std::unique_ptr<OutPortType> outPort_;
  std::string portName_;
};

}  // namespace vantrel::tools
