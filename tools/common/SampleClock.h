#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BasicTypes.hh"

namespace vantrel::tools {

// The clock that stamps samples and measures their latency. Source and receiver must use the same
// one: CLOCK_MONOTONIC (the default) is only comparable within one machine; CLOCK_REALTIME across
// machines whose clocks are synchronised.
enum class ClockKind { Monotonic, Realtime };

// "monotonic" or "realtime"; nullopt for anything else.
std::optional<ClockKind> parseClockKind(const std::string& text);
const char* toString(ClockKind kind);

// The current time of the clock as a sample stamp.
RTC::Time stampNow(ClockKind kind);
// Microseconds from `stamp` to now on the clock; negative when the stamp lies in the future.
std::int64_t microsSince(const RTC::Time& stamp, ClockKind kind);
// A zero stamp: the all-zero record a pulled out-port returns before anything was written to it.
// No sender stamps it, so receivers leave it out of their counts.
inline bool isUnstamped(const RTC::Time& stamp) { return stamp.sec == 0 && stamp.nsec == 0; }

// Seconds with nanoseconds, for printing: "1234.000056789".
std::string formatStamp(const RTC::Time& stamp);

}  // namespace vantrel::tools
