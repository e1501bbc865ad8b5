#pragma once

#include <chrono>
#include <cstdint>

#include "middleware/base/Mutex.h"

namespace RTC {

// The time that execution contexts and publishers schedule on. Production code uses steady(); a
// test hands in a clock it moves by hand (ManualClock), so that rates and overruns are exercised
// without sleeping.
//
// Threads: any, several at once. A clock outlives everything that was given it.
class MonotonicClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~MonotonicClock() = default;

  virtual TimePoint now() const = 0;

  // Blocks on `wakeup`, whose mutex the caller holds, until `deadline` on this clock may have come
  // or `wakeup` is signalled; TimePoint::max() waits for the signal alone. May return early:
  // callers loop on their own condition and on now().
  virtual void waitUntil(CondVar& wakeup, TimePoint deadline) const = 0;

  // now() in nanoseconds since the clock's epoch: the form ConnectorBackoff reads.
  std::int64_t nowNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
  }

  // std::chrono::steady_clock, shared by all that are not given another clock.
  static const MonotonicClock& steady();
};

}  // namespace RTC
