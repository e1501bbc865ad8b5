#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "idl/MyDataType.h"
#include "middleware/base/Mutex.h"
#include "middleware/base/NVUtil.h"
#include "middleware/base/ThreadAnnotations.h"
#include "middleware/connector/InPortConsumer.h"
#include "middleware/connector/PublisherFactory.h"
#include "middleware/port/OutPortBase.h"
#include "middleware/port/OutPortProvider.h"
#include "middleware/port/PortBase.h"
#include "middleware/statistics/SampleTally.h"
#include "port/DataPortEnds.h"
#include "port/InPortCorbaConsumer.h"
#include "port/InPortShmConsumer.h"
#include "port/OutPort.h"
#include "port/OutPortCorbaProvider.h"
#include "port/RingBuffer.h"

namespace RTC {

// The port object of a typed out-port. Peers pull the newest sample through its provider ("Pull"),
// or it pushes to a peer's in-port ("Push": one publisher per connector, owning a clone of the
// consumer, woken by every write of the typed out-port).
//
// Owns its provider, consumers and publishers; the typed out-port must outlive this object, and
// deactivate() (called by the component when the port is withdrawn) stops every publisher before
// the typed out-port may go.
class DataOutPort : public PortBase {
 public:
  template <class T>
  // `owner`: the instance name of the component the port is built for ("" for none).
  DataOutPort(const char* name, OutPort<T, RingBuffer>& outport, const std::string& owner = std::string());
  ~DataOutPort() override;

  // Adds the gets served by the provider and one entry per push connector (its publisher's
  // counters).
  PortStats getStatistics(const ClockReading& now) override;

  std::shared_ptr<TapPoint> tapPoint() const override { return outport_.tapPoint(); }

 protected:
  ReturnCode_t publishInterfaces(ConnectorProfile& profile, std::string& reason) override;
  ReturnCode_t subscribeInterfaces(const ConnectorProfile& profile, std::string& reason) override;
  void unsubscribeInterfaces(const ConnectorProfile& profile) override;

 private:
  OutPortBase& outport_;
  // The typed out-port's tally (written, taken, overwritten unread).
  std::function<BufferTally()> tally_;
  PublisherFactory publisherFactory_;
  // A subscribed consumer for a "shared_memory" connector, or null with the reason.
  std::function<std::unique_ptr<InPortConsumer>(const ConnectorProfile&, std::string&)> subscribeShm_;

  Mutex publishersMutex_;
  std::map<std::string, std::shared_ptr<PublisherBase>> publishers_ VANTREL_GUARDED_BY(publishersMutex_);

  // Last, so that the providers and consumers go first once the destructor has deactivated the
  // port.
  DataPortEnds<OutPortProvider, InPortConsumer> ends_{ProvidersServe::pull};
};

template <class T>
DataOutPort::DataOutPort(const char* name, OutPort<T, RingBuffer>& outport, const std::string& owner)
    : PortBase(name, owner), outport_(outport), tally_([&outport] { return outport.tally(); }) {
  NVUtil::appendString(profileProperties(), "port.port_type", "DataOutPort");
  auto provider = std::make_unique<OutPortCorbaProvider<T>>(outport, activationPlace());
  provider->publishInterfaceProfile(profileProperties());
  ends_.providers.push_back(std::move(provider));
  ends_.consumers.push_back(std::make_unique<InPortCorbaConsumer<T>>(outport));
  subscribeShm_ = [&outport](const ConnectorProfile& profile, std::string& reason) {
    auto consumer = std::make_unique<InPortShmConsumer<T>>(outport);
    if (!consumer->subscribe(profile.properties, reason)) return std::unique_ptr<InPortConsumer>();
    if (!ShmInPortProvider::asksFor(profile.properties)) {
      // A CORBA_Any connector keeps its meaning when the ring's reader goes: a process restarted
      // on the peer's endpoint serves the same references, so the samples go there by put.
      auto byPut = std::make_unique<InPortCorbaConsumer<T>>(outport);
      try {
        if (byPut->subscribeInterface(profile.properties)) consumer->fallBackTo(std::move(byPut));
      } catch (const CORBA::Exception&) {
        // No usable in-port reference: the ring alone, as a shared_memory connector.
      }
    }
    return std::unique_ptr<InPortConsumer>(std::move(consumer));
  };
}

}  // namespace RTC
