#include "tools/common/PeriodicReporter.h"

namespace vantrel_tools {

PeriodicReporter::PeriodicReporter(std::chrono::milliseconds interval, std::function<void()> report)
    : interval_(interval), report_(std::move(report)), thread_([this] { run(); }) {}

PeriodicReporter::~PeriodicReporter() { stop(); }

void PeriodicReporter::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wakeup_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PeriodicReporter::run() {
  auto deadline = std::chrono::steady_clock::now() + interval_;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wakeup_.wait_until(lock, deadline, [this] { return stopping_; })) {
    lock.unlock();
    report_();
    lock.lock();
    deadline += interval_;
    const auto now = std::chrono::steady_clock::now();
    if (deadline < now) deadline = now + interval_;  // a stalled report skips what it missed
  }
}

}  // namespace vantrel_tools
