/*
 * Supplies the pause and the clock reading that portWaitWhile alternates between its polls.
 */
#include "port/PortWait.h"

#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Time_Value.h>

#include <thread>

namespace RTC {

void portPause(std::int32_t msec) {
  if (msec <= 0) {
    std::this_thread::yield();
  } else {
    // ACE_Time_Value carries excess microseconds into seconds: 1500 ms enters as 1500000, becoming
    // 1 s 500000 us.
    ACE_OS::sleep(ACE_Time_Value(0, static_cast<suseconds_t>(msec) * 1000));
  }
}

WallTime timeOfDay(const TimeOfDay* clock) {
  if (clock != nullptr) return clock->now();
  const ACE_Time_Value now = ACE_OS::gettimeofday();
  return {static_cast<std::int64_t>(now.sec()), static_cast<std::int64_t>(now.usec())};
}

}  // namespace RTC
