#pragma once

#include <memory>

#include "middleware/base/MonotonicClock.h"
#include "middleware/base/Mutex.h"
#include "middleware/base/ThreadAnnotations.h"
#include "middleware/base/WorkerThread.h"
#include "middleware/connector/ConnectorPublisher.h"
#include "middleware/connector/SendLanes.h"

namespace RTC {

// A New connector whose puts are oneway: sends the newest sample from one of the process's send
// lanes (SendLanes.h), so that neither the writer nor the connectors of other lanes wait for it, and
// a writer with many such connectors hands a sample over with a few wake-ups. update() marks an
// update pending and posts the connector to its lane; updates that arrive before the lane sends
// are coalesced into that send, so the peer always gets the newest sample after the last write and
// never the same sample twice.
//
// While the connector backs off after failures (see ConnectorBackoff) the writes are counted as
// backed off; a thread of the connector's own waits the pause out and then posts the newest sample
// once, so that the lane never waits for a pause.
//
// Threads: update() from the writer's thread; stop() from the owner's thread (not from the lane).
//
// makeOnewayNewPublisher() below gives the first SendLanes::kWriterSends of the process's oneway New
// connectors a publisher that sends in the writer's thread instead, and the ones after them this.
class PublisherOneway : public ConnectorPublisher, private SendLanes::Job {
 public:
  explicit PublisherOneway(
      std::unique_ptr<InPortConsumer> consumer,
      std::unique_ptr<ConnectorStatistics> statistics = std::make_unique<ConnectorStatistics>(),
      const MonotonicClock& clock = MonotonicClock::steady(),
      std::shared_ptr<SendLanes> lanes = SendLanes::shared());
  ~PublisherOneway() override;

  void update() override VANTREL_EXCLUDES(mutex_);
  // Waits for a send in flight (bounded by the consumer's send timeout); afterwards the lane does
  // not touch this connector again.
  void stop() override VANTREL_EXCLUDES(mutex_);

 private:
  void run() override VANTREL_EXCLUDES(mutex_);
  void catchUp(WorkerThread& worker) VANTREL_EXCLUDES(mutex_);

  const std::shared_ptr<SendLanes> lanes_;
  SendLanes::Lane& lane_;

  Mutex mutex_;  // guards the two flags; never held while the consumer sends
  bool pending_ VANTREL_GUARDED_BY(mutex_) = false;
  bool stopped_ VANTREL_GUARDED_BY(mutex_) = false;

  // Last: started once every field above exists, stopped and joined before any of them goes.
  WorkerThread catchUpWorker_;
};

// A oneway New connector's publisher: one that sends in the writer's thread (each write, as Flush
// does) while the process has fewer than SendLanes::kWriterSends such connectors, a PublisherOneway
// on one of `lanes` after that. A writer with a few oneway peers then sends to them without a
// hand-over, and one with many sends to the first few and hands the rest to the lanes, which send
// meanwhile.
std::shared_ptr<PublisherBase> makeOnewayNewPublisher(std::unique_ptr<InPortConsumer> consumer,
                                                      std::shared_ptr<SendLanes> lanes = SendLanes::shared());

}  // namespace RTC
