#pragma once

#include <chrono>
#include <functional>

#include "middleware/base/WorkerThread.h"

namespace vantrel::tools {

// Calls `report` once per interval in a thread of its own, on absolute deadlines, until stopped.
// Owner: not copyable; stop() may be called twice and the destructor stops and joins. stop() wakes
// the thread at once, so it never waits out an interval.
class PeriodicReporter {
 public:
  PeriodicReporter(std::chrono::milliseconds interval, std::function<void()> report);
  ~PeriodicReporter();

  PeriodicReporter(const PeriodicReporter&) = delete;
  PeriodicReporter& operator=(const PeriodicReporter&) = delete;

  void stop();

 private:
  void run(RTC::WorkerThread& worker);

  const std::chrono::milliseconds interval_;
  const std::function<void()> report_;
  RTC::WorkerThread worker_;  // last: started once the fields above exist, joined before they go
};

}  // namespace vantrel::tools
