#pragma once

#include <cstdint>

namespace RTC {

// A time of day in seconds and microseconds, as the waits of a typed port read it.
struct WallTime {
  std::int64_t sec = 0;
  std::int64_t usec = 0;
};

// Sleeps msec milliseconds; zero (or less) only yields the processor.
void portPause(std::int32_t msec);

// The time of day by which the waits of a typed port keep their limit. A port reads the wall clock
// unless a test installs another (PortHooks::setWaitClock), so that a limit is checked exactly
// without sleeping on it. now() may be called from any thread that reads or writes the port.
class TimeOfDay {
 public:
  virtual ~TimeOfDay() = default;
  virtual WallTime now() const = 0;
};

// `clock`'s time of day, or the wall clock's when it is null. The pause and the wall clock are
// ACE's, kept in the library so that a component's build never sees ACE's headers.
WallTime timeOfDay(const TimeOfDay* clock);

// The polling wait of the typed ports: while `blocking` and condition() hold, pause and poll again,
// for at most timeoutUsec microseconds of the clock's time (negative: no limit). The time kept is
// the sum of the clock's steps between polls, so a limit of 0 ends at the first poll that sees the
// clock advance, not at once. condition() takes the buffer lock itself; nothing is held across
// the pause.
template <class Condition>
void portWaitWhile(bool blocking, std::int32_t timeoutUsec, std::int32_t pauseMsec, const TimeOfDay* clock,
                   Condition condition) {
  std::int64_t remaining = timeoutUsec;
  WallTime previous = timeOfDay(clock);
  while (blocking && condition()) {
    if (timeoutUsec < 0) {
      portPause(pauseMsec);
      continue;
    }
    const WallTime now = timeOfDay(clock);
    remaining -= (now.sec - previous.sec) * 1000000 + (now.usec - previous.usec);
    if (remaining < 0) {
      break;
    }
    previous = now;
    portPause(pauseMsec);
  }
}

}  // namespace RTC
