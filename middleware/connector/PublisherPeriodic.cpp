#include "middleware/connector/PublisherPeriodic.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace RTC {
namespace {

using TimePoint = MonotonicClock::TimePoint;

// The k-th deadline after `start`, computed from k rather than summed, so that rounding a period to
// the clock's resolution does not accumulate; rounded to the nearest tick, so that a period that is
// a whole number of ticks (1 ms at 1000 Hz) gives exact deadlines despite binary fractions.
TimePoint deadline(TimePoint start, std::uint64_t k, double rateHz) {
  const double seconds = static_cast<double>(k) / rateHz;
  return start + std::chrono::round<MonotonicClock::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

PublisherPeriodic::PublisherPeriodic(std::unique_ptr<InPortConsumer> consumer, double rateHz,
                                     std::unique_ptr<ConnectorStatistics> statistics,
                                     const MonotonicClock& clock)
    : ConnectorPublisher(std::move(consumer), std::move(statistics)), rateHz_(rateHz), worker_(clock) {
  worker_.start([this](WorkerThread& worker) { run(worker); });
}

PublisherPeriodic::~PublisherPeriodic() { stop(); }

void PublisherPeriodic::update() {
  if (statistics_) statistics_->countWritten();
}

void PublisherPeriodic::stop() { worker_.stop(); }

void PublisherPeriodic::run(WorkerThread& worker) {
  const TimePoint start = worker.now();
  std::uint64_t k = 1;
  for (;;) {
    // Nothing wakes this worker but stop(), so a wait ends at the deadline or for good.
    if (worker.waitUntil(deadline(start, k, rateHz_)) == WorkerThread::Wait::Stopped) return;
    // A tick during a pause after failures calls nothing; the first tick after it sends.
    if (statistics_ && statistics_->backoff().pausedNow()) {
      statistics_->countBackedOff();
    } else {
      consumer_->push();
    }
    // Next deadline strictly after now: an overrun skips what it missed.
    const double elapsed = std::chrono::duration<double>(worker.now() - start).count();
    const auto due = static_cast<std::uint64_t>(std::floor(elapsed * rateHz_)) + 1;
    k = due > k ? due : k + 1;
  }
}

}  // namespace RTC
