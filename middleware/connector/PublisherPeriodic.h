#pragma once

#include <memory>

#include "middleware/base/MonotonicClock.h"
#include "middleware/base/WorkerThread.h"
#include "middleware/connector/ConnectorPublisher.h"

namespace RTC {

// Sends from a thread of its own at a fixed rate, whether or not the port was written in between
// (the consumer decides what a push without a new sample sends). Deadlines are absolute, counted
// from the start, so the rate does not drift; a push that overruns skips the deadlines it missed
// instead of sending a burst. Between deadlines the thread sleeps in a wait that stop() ends, so
// stop() never waits out a period. While the connector backs off after failures (see
// ConnectorBackoff), ticks call nothing and are counted as backed off.
//
// Threads: update() from the writer's thread (it does nothing); stop() from the owner's thread
// (not from push()).
class PublisherPeriodic : public ConnectorPublisher {
 public:
  // rateHz > 0; the factory checks the text it comes from.
  // Counts into `statistics` (null: counts nothing), which it hands to the consumer as well.
  // Deadlines are read from `clock`, which outlives the publisher.
  PublisherPeriodic(std::unique_ptr<InPortConsumer> consumer, double rateHz,
                    std::unique_ptr<ConnectorStatistics> statistics = std::make_unique<ConnectorStatistics>(),
                    const MonotonicClock& clock = MonotonicClock::steady());
  ~PublisherPeriodic() override;

  // Only counts the write.
  void update() override;
  // Waits for a push in flight (bounded by the ORB's call timeout) and joins the thread.
  void stop() override;

  double rateHz() const { return rateHz_; }

 private:
  void run(WorkerThread& worker);

  const double rateHz_;

  // Last: started once every field above exists, stopped and joined before any of them goes.
  WorkerThread worker_;
};

}  // namespace RTC
