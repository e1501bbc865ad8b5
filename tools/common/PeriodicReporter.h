#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vantrel_tools {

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
  void run();

  const std::chrono::milliseconds interval_;
  const std::function<void()> report_;
  std::mutex mutex_;  // guards stopping_
  std::condition_variable wakeup_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vantrel_tools
