#pragma once

#include <atomic>
#include <cstdint>

#include "middleware/PortProviderBase.h"

namespace RTC {

// Base of the providers that serve an out-port: peers pull the port's newest sample through them.
// A concrete provider puts its own object reference into properties_ once, in its constructor, and
// leaves publishing it to publishInterface().
class OutPortProvider : public PortProviderBase {
 public:
  explicit OutPortProvider(ActivationPlace place = ActivationPlace());
  ~OutPortProvider() override;

  // get() calls answered, and the steady time (ns) of the last one (0: none yet). Relaxed
  // counters; any thread.
  std::uint64_t servedCount() const { return served_.load(std::memory_order_relaxed); }
  std::int64_t lastServedSteadyNs() const { return lastServedNs_.load(std::memory_order_relaxed); }

 protected:
  // Called by the concrete provider for each sample it hands to a peer, in that call's ORB thread.
  void notifyServed();

 private:
  std::atomic<std::uint64_t> served_{0};
  std::atomic<std::int64_t> lastServedNs_{0};
};

}  // namespace RTC
