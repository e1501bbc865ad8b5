#pragma once

#include <memory>
#include <utility>

#include "middleware/connector/InPortConsumer.h"
#include "middleware/connector/PublisherBase.h"
#include "middleware/statistics/ConnectorStatistics.h"

namespace RTC {

// What every publisher of a push connector holds: the consumer that sends to the peer and the
// connector's counters, which it hands to the consumer. Derived publishers add only when they send.
//
// Ownership: both for the publisher's life. The counters are declared before the consumer, which
// records into them, so they are destroyed after it; a derived publisher's thread, declared in the
// derived class, is stopped and gone before either.
class ConnectorPublisher : public PublisherBase {
 public:
  ConnectorPublisher(const ConnectorPublisher&) = delete;
  ConnectorPublisher& operator=(const ConnectorPublisher&) = delete;

  const ConnectorStatistics* statistics() const override { return statistics_.get(); }

 protected:
  // Counts into `statistics` (null: counts nothing). The consumer is given them before any thread
  // of the derived publisher exists, so that its first push already records.
  ConnectorPublisher(std::unique_ptr<InPortConsumer> consumer,
                     std::unique_ptr<ConnectorStatistics> statistics)
      : statistics_(std::move(statistics)), consumer_(std::move(consumer)) {
    if (consumer_) consumer_->setStatistics(statistics_.get());
  }

  const std::unique_ptr<ConnectorStatistics> statistics_;
  const std::unique_ptr<InPortConsumer> consumer_;
};

}  // namespace RTC
