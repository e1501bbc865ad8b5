#pragma once

#include <chrono>
#include <cstdint>

namespace RTC {

// Nanoseconds on the steady clock: the one clock that the counters' hot paths read.
inline std::int64_t steadyNowNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Both clocks read once per statistics snapshot, so that every entry of it is judged at the same
// instant and wall-clock times can be derived from steady ones.
struct ClockReading {
  std::int64_t steadyNs = 0;
  std::int64_t wallNs = 0;

  static ClockReading now() noexcept {
    ClockReading reading;
    reading.steadyNs = steadyNowNs();
    reading.wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return reading;
  }

  // The wall-clock time of an earlier steady time stamp; 0 (never) stays 0. Derived rather than
  // read on the hot path, which so reads one clock instead of two; a step of the wall clock between
  // the stamp and this reading shifts the result by that step.
  std::int64_t wallOf(std::int64_t stampSteadyNs) const noexcept {
    return stampSteadyNs == 0 ? 0 : wallNs - (steadyNs - stampSteadyNs);
  }
};

}  // namespace RTC
