#pragma once

#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Time_Value.h>

#include <cstdint>
#include <thread>

namespace RTC {

// Sleeps msec milliseconds; zero (or less) only yields the processor.
inline void portPause(std::int32_t msec) {
  if (msec <= 0) {
    std::this_thread::yield();
  } else {
    ACE_OS::sleep(ACE_Time_Value(0, static_cast<suseconds_t>(msec) * 1000));
  }
}

// The time of day by which the waits of a typed port keep their limit. A port reads the wall clock
// unless a test installs another (PortHooks::setWaitClock), so that a limit is checked exactly
// without sleeping on it. now() may be called from any thread that reads or writes the port.
class TimeOfDay {
 public:
  virtual ~TimeOfDay() = default;
  virtual ACE_Time_Value now() const = 0;
};

// `clock`'s time of day, or the wall clock's when it is null.
inline ACE_Time_Value timeOfDay(const TimeOfDay* clock) {
  return clock != nullptr ? clock->now() : ACE_OS::gettimeofday();
}

// The polling wait of the typed ports: while `blocking` and condition() hold, pause and poll again,
// for at most timeoutUsec microseconds of the clock's time (negative: no limit). The time kept is
// the sum of the clock's steps between polls, so a limit of 0 ends at the first poll that sees the
// clock advance, not at once. condition() takes the buffer lock itself; nothing is held across
// the pause.
template <class Condition>
void portWaitWhile(bool blocking, std::int32_t timeoutUsec, std::int32_t pauseMsec, const TimeOfDay* clock,
                   Condition condition) {
  std::int64_t remaining = timeoutUsec;
  ACE_Time_Value previous = timeOfDay(clock);
  while (blocking && condition()) {
    if (timeoutUsec < 0) {
      portPause(pauseMsec);
      continue;
    }
    const ACE_Time_Value now = timeOfDay(clock);
    remaining -= (static_cast<std::int64_t>(now.sec()) - previous.sec()) * 1000000 +
                 (static_cast<std::int64_t>(now.usec()) - previous.usec());
    if (remaining < 0) {
      break;
    }
    previous = now;
    portPause(pauseMsec);
  }
}

}  // namespace RTC
