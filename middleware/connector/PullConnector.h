#pragma once

#include <memory>

#include "middleware/base/Mutex.h"
#include "middleware/base/ThreadAnnotations.h"
#include "middleware/base/WorkerThread.h"
#include "middleware/connector/OutPortConsumer.h"
#include "middleware/statistics/ConnectorStatistics.h"

namespace RTC {

// One pull connection into an in-port: a thread of its own that fetches a sample from the peer
// (consumer->pull()) each time the in-port's component runs a cycle. The component's cycle only
// asks (request() never blocks), so a dead or frozen peer costs this connection its bounded call
// and never delays the execution context.
//
// After failures that say the peer is unavailable the connector backs off (see ConnectorBackoff):
// requests made during the pause fetch nothing and are counted as backed off. Every request ends as
// exactly one of: a fetch (sent or failed), merged into one already pending (coalesced), or backed
// off; at most one is pending.
//
// Owner: the in-port's port object. stop() may be called twice; the destructor stops and joins. A
// stop() from inside a fetch (an in-port hook) only asks; the owner's stop() or the destructor joins.
class PullConnector {
 public:
  explicit PullConnector(std::unique_ptr<OutPortConsumer> consumer);
  // With the clock that the back-off reads (steady nanoseconds), for tests.
  PullConnector(std::unique_ptr<OutPortConsumer> consumer, ConnectorBackoff::Clock backoffClock);
  ~PullConnector();

  PullConnector(const PullConnector&) = delete;
  PullConnector& operator=(const PullConnector&) = delete;

  // Asks for one fetch. Requests made while a fetch runs coalesce into one more. Any thread.
  void request() VANTREL_EXCLUDES(mutex_);
  // After return no fetch runs and none will (but see above for a stop() from inside a fetch).
  void stop() VANTREL_EXCLUDES(mutex_);

  OutPortConsumer& consumer() { return *consumer_; }
  // This connector's counters, which its consumer records into: requests, fetches, failures.
  const ConnectorStatistics& statistics() const { return statistics_; }

 private:
  void run(WorkerThread& worker) VANTREL_EXCLUDES(mutex_);

  ConnectorStatistics statistics_;  // before the consumer, which records into it
  std::unique_ptr<OutPortConsumer> consumer_;
  Mutex mutex_;  // guards the fields below it; never held across pull()
  bool pending_ VANTREL_GUARDED_BY(mutex_) = false;
  bool stopping_ VANTREL_GUARDED_BY(mutex_) = false;
  // Last: started once every field above exists, stopped and joined before any of them goes.
  WorkerThread worker_;
};

}  // namespace RTC
