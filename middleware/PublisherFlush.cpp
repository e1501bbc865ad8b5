#include "middleware/PublisherFlush.h"

#include <utility>

namespace RTC {

PublisherFlush::PublisherFlush(std::unique_ptr<InPortConsumer> consumer,
                               std::unique_ptr<ConnectorStatistics> statistics)
    : statistics_(std::move(statistics)), consumer_(std::move(consumer)) {
  if (consumer_) consumer_->setStatistics(statistics_.get());
}

PublisherFlush::~PublisherFlush() { stop(); }

void PublisherFlush::update() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    ++pushing_;
  }
  if (statistics_) statistics_->countWritten();
  // Even a push that throws must end the count, or stop() would wait for ever.
  struct Done {
    PublisherFlush& self;
    ~Done() {
      std::lock_guard<std::mutex> lock(self.mutex_);
      if (--self.pushing_ == 0) self.idle_.notify_all();
    }
  } done{*this};
  consumer_->push();
}

void PublisherFlush::stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_ = true;
  idle_.wait(lock, [this] { return pushing_ == 0; });
}

}  // namespace RTC
