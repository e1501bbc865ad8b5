#include "middleware/PublisherPeriodic.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace RTC {
namespace {

using Clock = std::chrono::steady_clock;

// The k-th deadline after `start`, computed from k rather than summed, so that rounding a period to
// the clock's resolution does not accumulate.
Clock::time_point deadline(Clock::time_point start, std::uint64_t k, double rateHz) {
  const double seconds = static_cast<double>(k) / rateHz;
  return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

PublisherPeriodic::PublisherPeriodic(std::unique_ptr<InPortConsumer> consumer, double rateHz,
                                     std::unique_ptr<ConnectorStatistics> statistics)
    : statistics_(std::move(statistics)), consumer_(std::move(consumer)), rateHz_(rateHz) {
  // Before the thread exists, so that its first push already records.
  if (consumer_) consumer_->setStatistics(statistics_.get());
  thread_ = std::thread([this] { run(); });
}

PublisherPeriodic::~PublisherPeriodic() { stop(); }

void PublisherPeriodic::update() {
  if (statistics_) statistics_->countWritten();
}

void PublisherPeriodic::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_one();
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

void PublisherPeriodic::run() {
  const Clock::time_point start = Clock::now();
  std::uint64_t k = 1;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_until(lock, deadline(start, k, rateHz_), [this] { return stopped_; })) return;
    }
    // A tick during a pause after failures calls nothing; the first tick after it sends.
    if (statistics_ && statistics_->backoff().pausedNow()) {
      statistics_->countBackedOff();
    } else {
      consumer_->push();
    }
    // Next deadline strictly after now: an overrun skips what it missed.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const auto due = static_cast<std::uint64_t>(std::floor(elapsed * rateHz_)) + 1;
    k = due > k ? due : k + 1;
  }
}

}  // namespace RTC
