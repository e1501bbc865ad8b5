#pragma once

#include <atomic>
#include <cstdint>

#include "middleware/port/PortProviderBase.h"
#include "middleware/statistics/SampleTally.h"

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

  // What the answered get() calls handed out, for peers to match with what they received:
  // new: the call took the newest sample before any other reader (a push connector of the port
  //   counts it as taken_by_other);
  // taken by push: another reader of the port, a push connector, had taken the sample first, so
  //   its peer received it too;
  // repeated: an earlier get() had served the same sample (no write since), or nothing was written
  //   yet (the all-zero sample).
  // Answers whose receipt was not tracked are in none of them. Otherwise served = new +
  // taken by push + repeated, exactly while gets do not overlap (one pulling peer); two gets at once
  // of a sample neither had served may count it as taken by push for one of them.
  struct ServedParts {
    std::uint64_t fresh = 0;
    std::uint64_t takenByPush = 0;
    std::uint64_t repeated = 0;
  };
  ServedParts servedParts() const;

 protected:
  // Called by the concrete provider for each sample it hands to a peer, in that call's ORB thread.
  void notifyServed();
  // The same, with the receipt of the read that fetched the sample.
  void notifyServed(const TakeReceipt& receipt);

 private:
  std::atomic<std::uint64_t> served_{0};
  std::atomic<std::int64_t> lastServedNs_{0};
  std::atomic<std::uint64_t> servedFresh_{0};
  std::atomic<std::uint64_t> servedTakenByPush_{0};
  std::atomic<std::uint64_t> servedRepeated_{0};
  // The number of the newest sample a get() has served (0: none).
  std::atomic<std::uint64_t> lastServedSample_{0};
};

}  // namespace RTC
