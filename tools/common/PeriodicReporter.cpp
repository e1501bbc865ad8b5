#include "tools/common/PeriodicReporter.h"

#include <utility>

namespace vantrel::tools {

PeriodicReporter::PeriodicReporter(std::chrono::milliseconds interval, std::function<void()> report)
    : interval_(interval), report_(std::move(report)) {
  worker_.start([this](RTC::WorkerThread& worker) { run(worker); });
}

PeriodicReporter::~PeriodicReporter() { stop(); }

void PeriodicReporter::stop() { worker_.stop(); }

void PeriodicReporter::run(RTC::WorkerThread& worker) {
  auto deadline = worker.now() + interval_;
  // Nothing wakes this worker but stop(), so a wait ends at the deadline or for good.
  while (worker.waitUntil(deadline) != RTC::WorkerThread::Wait::Stopped) {
    report_();
    deadline += interval_;
    const auto now = worker.now();
    if (deadline < now) deadline = now + interval_;  // a stalled report skips what it missed
  }
}

}  // namespace vantrel::tools
