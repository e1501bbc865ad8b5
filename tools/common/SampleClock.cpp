/*
 * Reads a POSIX clock into sample stamps and measures a stamp's age. stampNow and microsSince both
 * pick the clock through clockId, so a latency has meaning when both ends pass the same kind;
 * parseClockKind and toString carry that choice from and to text.
 */
#include "tools/common/SampleClock.h"

#include <time.h>

#include <cstdio>

namespace vantrel::tools {
namespace {

clockid_t clockId(ClockKind kind) { return kind == ClockKind::Realtime ? CLOCK_REALTIME : CLOCK_MONOTONIC; }

}  // namespace

std::optional<ClockKind> parseClockKind(const std::string& text) {
  if (text == "monotonic") return ClockKind::Monotonic;
  if (text == "realtime") return ClockKind::Realtime;
  return std::nullopt;
}

const char* toString(ClockKind kind) { return kind == ClockKind::Realtime ? "realtime" : "monotonic"; }

RTC::Time stampNow(ClockKind kind) {
  timespec now{};
  ::clock_gettime(clockId(kind), &now);
  RTC::Time stamp;
  // The stamp's seconds are 32 bits wide: enough for either clock until 2106.
  stamp.sec = static_cast<CORBA::ULong>(now.tv_sec);
  stamp.nsec = static_cast<CORBA::ULong>(now.tv_nsec);
  return stamp;
}

std::int64_t microsSince(const RTC::Time& stamp, ClockKind kind) {
  timespec now{};
  ::clock_gettime(clockId(kind), &now);
  const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  const std::int64_t stampNs =
      static_cast<std::int64_t>(stamp.sec) * 1000000000 + static_cast<std::int64_t>(stamp.nsec);
  // The quotient truncates toward zero: 1999 ns gives 1, -1999 ns gives -1.
  return (nowNs - stampNs) / 1000;
}

std::string formatStamp(const RTC::Time& stamp) {
  char text[32];
  // Nine padded digits keep the fraction's value: 56789 ns prints as .000056789, not .56789.
  std::snprintf(text, sizeof text, "%lu.%09lu", static_cast<unsigned long>(stamp.sec),
                static_cast<unsigned long>(stamp.nsec));
  return text;
}

}  // namespace vantrel::tools
