#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "middleware/base/MonotonicClock.h"
#include "middleware/base/WorkerThread.h"
#include "middleware/connector/ConnectorPublisher.h"

namespace RTC {

// Sends the newest sample from a thread of its own, so a slow or frozen peer delays neither the
// writer nor the other connectors of the port. update() only marks an update pending and wakes
// the thread; updates that arrive while a push runs are coalesced into one more push, so the peer
// always gets the newest sample after the last write and never a push without a write.
//
// While the connector backs off after failures (see ConnectorBackoff) the thread waits the pause
// out and then pushes the newest sample once; the writes made meanwhile are counted as backed off.
//
// After each push the thread polls for the next update for a short, bounded spin before it blocks:
// a wake-up from a cold sleep costs far more than the spin when writes come back to back.
//
// Threads: update() from the writer's thread; stop() from the owner's thread (not from push()).
class PublisherNew : public ConnectorPublisher {
 public:
  static constexpr std::chrono::microseconds kDefaultSpin{50};

  // Counts into `statistics` (null: counts nothing), which it hands to the consumer as well. A pause
  // is waited out on `clock`, which outlives the publisher; the spin always runs on real time.
  explicit PublisherNew(
      std::unique_ptr<InPortConsumer> consumer, std::chrono::microseconds spin = kDefaultSpin,
      std::unique_ptr<ConnectorStatistics> statistics = std::make_unique<ConnectorStatistics>(),
      const MonotonicClock& clock = MonotonicClock::steady());
  ~PublisherNew() override;

  // Never blocks beyond a short lock, and takes even that only when the thread sleeps.
  void update() override;
  // Waits for a push in flight (bounded by the ORB's call timeout) and joins the thread.
  void stop() override;

 private:
  void run(WorkerThread& worker);
  // Returns once an update is pending or stop() was called: spins up to spin_ when updates come
  // back to back, then blocks.
  void waitForWork(WorkerThread& worker);
  // Returns once the connector's pause is over or stop() was called.
  void waitOutPause(WorkerThread& worker);

  const std::chrono::microseconds spin_;
  std::atomic<std::int64_t> lastUpdateNs_{0};  // steady clock of the last update(), writer side
  std::atomic<bool> backToBack_{false};        // the last two updates came within the spin

  // pending_ and sleeping_ are sequentially consistent: update() sets pending_ and then reads
  // sleeping_, the thread sets sleeping_ and then reads pending_, so at least one of them sees the
  // other's store. When update() sees the thread sleeping it wakes the worker, whose wake-up is
  // latched: one that lands before the thread's wait begins still ends that wait.
  std::atomic<bool> pending_{false};
  std::atomic<bool> sleeping_{false};

  // Last: started once every field above exists, stopped and joined before any of them goes.
  WorkerThread worker_;
};

}  // namespace RTC
