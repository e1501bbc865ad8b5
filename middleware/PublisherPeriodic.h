#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "middleware/ConnectorStatistics.h"
#include "middleware/InPortConsumer.h"
#include "middleware/PublisherBase.h"

namespace RTC {

// Sends from a thread of its own at a fixed rate, whether or not the port was written in between
// (the consumer decides what a push without a new sample sends). Deadlines are absolute, counted
// from the start, so the rate does not drift; a push that overruns skips the deadlines it missed
// instead of sending a burst. Between deadlines the thread sleeps on a condition variable, so
// stop() never waits out a period. While the connector backs off after failures (see
// ConnectorBackoff), ticks call nothing and are counted as backed off.
//
// Threads: update() from the writer's thread (it does nothing); stop() from the owner's thread
// (not from push()).
class PublisherPeriodic : public PublisherBase {
 public:
  // rateHz > 0; the factory checks the text it comes from.
  // Counts into `statistics` (null: counts nothing), which it hands to the consumer as well.
  PublisherPeriodic(
      std::unique_ptr<InPortConsumer> consumer, double rateHz,
      std::unique_ptr<ConnectorStatistics> statistics = std::make_unique<ConnectorStatistics>());
  ~PublisherPeriodic() override;

  PublisherPeriodic(const PublisherPeriodic&) = delete;
  PublisherPeriodic& operator=(const PublisherPeriodic&) = delete;

  // Only counts the write.
  void update() override;
  // Waits for a push in flight (bounded by the ORB's call timeout) and joins the thread.
  void stop() override;

  double rateHz() const { return rateHz_; }
  const ConnectorStatistics* statistics() const override { return statistics_.get(); }

 private:
  void run();

  // Declared before the consumer, which records into it, so that it is destroyed after it.
  const std::unique_ptr<ConnectorStatistics> statistics_;
  const std::unique_ptr<InPortConsumer> consumer_;
  const double rateHz_;

  std::mutex mutex_;  // guards stopped_; never held across push()
  std::condition_variable wake_;
  bool stopped_ = false;

  std::mutex joinMutex_;  // serialises concurrent stop() calls around the join
  std::thread thread_;    // started last, once every field above exists
};

}  // namespace RTC
