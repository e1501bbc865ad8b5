#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "middleware/ConnectorStatistics.h"
#include "middleware/InPortConsumer.h"
#include "middleware/PublisherBase.h"

namespace RTC {

// Sends in the writer's thread: each update() is one push() before notify() moves on. The lowest
// latency (no thread hop), at the price that a slow peer delays the writer by up to one call
// timeout, and with it every publisher after this one.
//
// While the connector backs off after failures (see ConnectorBackoff) a write pushes nothing and
// costs the writer nothing; a thread of the publisher's own then makes one push of the newest
// sample when the pause ends, so that the last write before a recovery reaches the peer even when
// no further write comes.
//
// Threads: update() from the writer's thread (several writers are allowed); stop() from any other.
// With statistics the publisher owns one thread, for the push after a pause; stop() joins it.
class PublisherFlush : public PublisherBase {
 public:
  // Counts into `statistics` (null: counts nothing), which it hands to the consumer as well.
  explicit PublisherFlush(
      std::unique_ptr<InPortConsumer> consumer,
      std::unique_ptr<ConnectorStatistics> statistics = std::make_unique<ConnectorStatistics>());
  ~PublisherFlush() override;

  PublisherFlush(const PublisherFlush&) = delete;
  PublisherFlush& operator=(const PublisherFlush&) = delete;

  void update() override;
  // Waits for the pushes that writers are making at that moment.
  void stop() override;
  const ConnectorStatistics* statistics() const override { return statistics_.get(); }

 private:
  // The thread that pushes once after a pause in which writes went unsent.
  void catchUp();

  // Declared before the consumer, which records into it, so that it is destroyed after it.
  const std::unique_ptr<ConnectorStatistics> statistics_;
  const std::unique_ptr<InPortConsumer> consumer_;

  std::mutex mutex_;              // guards stopped_, pushing_ and owed_; never held across push()
  std::condition_variable idle_;  // signalled when pushing_ drops to zero
  std::condition_variable owedOrStopped_;
  bool stopped_ = false;
  int pushing_ = 0;
  bool owed_ = false;  // a write went unsent during a pause, and no push has run since

  std::mutex joinMutex_;       // serialises concurrent stop() calls around the join
  std::thread catchUpThread_;  // started last, once every field above exists
};

}  // namespace RTC
