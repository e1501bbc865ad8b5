#pragma once

#include <memory>

#include "middleware/base/MonotonicClock.h"
#include "middleware/base/Mutex.h"
#include "middleware/base/ThreadAnnotations.h"
#include "middleware/base/WorkerThread.h"
#include "middleware/connector/ConnectorPublisher.h"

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
class PublisherFlush : public ConnectorPublisher {
 public:
  // Counts into `statistics` (null: counts nothing), which it hands to the consumer as well. The
  // pause is waited out on `clock`, which outlives the publisher.
  explicit PublisherFlush(
      std::unique_ptr<InPortConsumer> consumer,
      std::unique_ptr<ConnectorStatistics> statistics = std::make_unique<ConnectorStatistics>(),
      const MonotonicClock& clock = MonotonicClock::steady());
  ~PublisherFlush() override;

  void update() override VANTREL_EXCLUDES(mutex_);
  // Waits for the pushes that writers are making at that moment.
  void stop() override VANTREL_EXCLUDES(mutex_);

 private:
  // The thread that pushes once after a pause in which writes went unsent.
  void catchUp(WorkerThread& worker) VANTREL_EXCLUDES(mutex_);
  // Ends one push counted in pushing_.
  void pushDone() VANTREL_EXCLUDES(mutex_);

  Mutex mutex_;           // guards the fields below it; never held across push()
  CondVar idle_{mutex_};  // signalled when pushing_ drops to zero
  bool stopped_ VANTREL_GUARDED_BY(mutex_) = false;
  int pushing_ VANTREL_GUARDED_BY(mutex_) = 0;
  bool owed_ VANTREL_GUARDED_BY(mutex_) =
      false;  // a write went unsent during a pause, and no push has run since

  // The catch-up thread. Last: started once every field above exists, stopped and joined before
  // any of them goes.
  WorkerThread catchUpWorker_;
};

}  // namespace RTC
