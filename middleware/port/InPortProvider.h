#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "middleware/port/PortProviderBase.h"
#include "middleware/tap/TapPoint.h"

namespace RTC {

class PortBase;

// Base of the providers that serve an in-port: peers push samples into the port through them.
// Adds to the shared provider base the report of each stored sample to the provider's port base,
// so that an event-driven execution context runs at once.
class InPortProvider : public PortProviderBase {
 public:
  explicit InPortProvider(ActivationPlace place = ActivationPlace());
  ~InPortProvider() override;

  // The port base that each stored sample is reported to (PortBase::dataReceived). Set by the port
  // object once, before the port is published, and never changed afterwards, which is what lets ORB
  // threads call notifyReceived() without a lock. Lent: the port object owns this provider. Null
  // (the default, for a provider without a port object): stored samples are only counted.
  void setPort(PortBase* port) { port_ = port; }

  // Samples stored through this provider, puts that stored nothing, and the steady time (ns) of the
  // last stored sample (0: none yet). Relaxed counters; any thread.
  std::uint64_t receivedCount() const { return received_.load(std::memory_order_relaxed); }
  std::uint64_t refusedCount() const { return refused_.load(std::memory_order_relaxed); }
  std::int64_t lastReceivedSteadyNs() const { return lastReceivedNs_.load(std::memory_order_relaxed); }

  // Where taps see every sample that arrives through this provider. Never null.
  const std::shared_ptr<TapPoint>& tapPoint() const { return tapPoint_; }

 protected:
  // Called by the concrete provider after each sample that it wrote into the buffer, in the ORB
  // thread of that call, with no buffer lock held. Counts it, then reports it to the port base.
  void notifyReceived();
  // Called by the concrete provider for a put that stored nothing (another data type, an empty
  // any, a buffer that refused it).
  void notifyRefused();

 private:
  PortBase* port_ = nullptr;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::int64_t> lastReceivedNs_{0};
  const std::shared_ptr<TapPoint> tapPoint_ = std::make_shared<TapPoint>();
};

}  // namespace RTC
