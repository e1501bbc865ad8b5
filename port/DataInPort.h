#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "idl/MyDataType.h"
#include "middleware/base/Mutex.h"
#include "middleware/base/NVUtil.h"
#include "middleware/base/ThreadAnnotations.h"
#include "middleware/connector/OutPortConsumer.h"
#include "middleware/connector/PullConnector.h"
#include "middleware/port/InPortProvider.h"
#include "middleware/port/PortBase.h"
#include "port/DataPortEnds.h"
#include "port/InPort.h"
#include "port/InPortCorbaProvider.h"
#include "port/InPortShmProvider.h"
#include "port/OutPortCorbaConsumer.h"
#include "port/RingBuffer.h"

namespace RTC {

// The port object of a typed in-port. Peers push into it through its provider ("Push"), or it pulls
// from a peer's out-port ("Pull": one PullConnector per connector, asked once per cycle of the
// owning component).
//
// Owns its provider and consumers; holds the typed in-port only through them. The typed in-port
// must outlive this object.
class DataInPort : public virtual PortBase {
 public:
  template <class T>
  // `owner`: the instance name of the component the port is built for ("" for none).
  DataInPort(const char* name, InPort<T, RingBuffer>& inport, const std::string& owner = std::string());
  ~DataInPort() override;

  // Adds the samples stored into the in-port (pushed through the provider or fetched by pull
  // connectors, those already gone included), the refused puts, and one entry per pull connector.
  PortStats getStatistics(const ClockReading& now) override;

  // The provider's: pushed samples are the ones a tap sees.
  std::shared_ptr<TapPoint> tapPoint() const override { return ends_.providers.front()->tapPoint(); }

 protected:
  ReturnCode_t publishInterfaces(ConnectorProfile& profile, std::string& reason) override;
  ReturnCode_t subscribeInterfaces(const ConnectorProfile& profile, std::string& reason) override;
  void unsubscribeInterfaces(const ConnectorProfile& profile) override;

 private:
  struct Pull {
    std::shared_ptr<PullConnector> connector;
    std::uint64_t hook = 0;
  };

  // Makes a fresh consumer on the same buffer for each pull connector.
  std::function<std::unique_ptr<OutPortConsumer>()> makeConsumer_;
  // The typed in-port's tally (stored, read by the cycle, overwritten unread).
  std::function<BufferTally()> tally_;

  Mutex pullsMutex_;
  std::map<std::string, Pull> pulls_ VANTREL_GUARDED_BY(pullsMutex_);
  // What the removed pull connectors had fetched, so that the port's total does not shrink (while
  // a removal is in flight, its connector's fetches are missing from it for a moment).
  std::uint64_t retiredFetched_ VANTREL_GUARDED_BY(pullsMutex_) = 0;
  std::int64_t retiredLastFetchNs_ VANTREL_GUARDED_BY(pullsMutex_) = 0;

  // The shared-memory provider among ends_.providers, owned there.
  ShmInPortProvider* shm_ = nullptr;

  // Last, so that the providers and consumers go first once the destructor has deactivated the
  // port.
  DataPortEnds<InPortProvider, OutPortConsumer> ends_{ProvidersServe::push};
};

template <class T>
DataInPort::DataInPort(const char* name, InPort<T, RingBuffer>& inport, const std::string& owner)
    : PortBase(name, owner) {
  NVUtil::appendString(profileProperties(), "port.port_type", "DataInPort");

  auto provider = std::make_unique<InPortCorbaProvider<T>>(inport, activationPlace());
  // Set before anyone can reach the provider: after each stored sample an event-driven context runs.
  provider->setPort(this);
  provider->publishInterfaceProfile(profileProperties());
  // Pulled samples arrive at the in-port as pushed ones do: the same taps see them.
  std::shared_ptr<TapPoint> tap = provider->tapPoint();
  ends_.providers.push_back(std::move(provider));
  auto shm = std::make_unique<InPortShmProvider<T>>(inport, tap);
  shm->setPort(this);
  shm_ = shm.get();
  ends_.providers.push_back(std::move(shm));

  auto consumer = std::make_unique<OutPortCorbaConsumer<T>>(inport);
  consumer->setTapPoint(tap);
  ends_.consumers.push_back(std::move(consumer));
  BufferBase<T>* buffer = &inport;
  makeConsumer_ = [buffer, tap] {
    auto consumer = std::make_unique<OutPortCorbaConsumer<T>>(*buffer);
    consumer->setTapPoint(tap);
    return std::unique_ptr<OutPortConsumer>(std::move(consumer));
  };
  tally_ = [&inport] { return inport.tally(); };
}

}  // namespace RTC
