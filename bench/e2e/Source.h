#pragma once

#include <cstdint>
#include <functional>

#include "DataPort.hh"
#include "idl/MyDataType.h"

namespace bench {

struct SendResult {
  std::uint64_t sent = 0;    // puts that returned normally
  std::uint64_t failed = 0;  // puts that raised
  double seconds = 0;        // from the first send to the end of the last one
  double rate() const { return seconds > 0 ? static_cast<double>(sent) / seconds : 0; }
};

// The bench's source: puts RTC::TimedOdometry samples into one peer at a fixed rate, stamped with
// CLOCK_MONOTONIC just before each put, x = sequence number (0, 1, ...), y = the trial's epoch.
//
// Sends on absolute deadlines (no drift): sleeps while a deadline is far, spins the last stretch,
// so that a wake-up from sleep does not delay the stamp. Each put is synchronous; a peer that pushes
// back (its put returns late) makes the source fall behind, which shows as a lower achieved rate:
// when more than one period late it starts a fresh schedule instead of sending a burst.
//
// Threads: one instance per sending thread.
class Source {
 public:
  // Puts one sample; false when the transport refused it.
  using Send = std::function<bool(const RTC::TimedOdometry&)>;

  explicit Source(RTC::InPortAny_ptr target);
  // Another transport (the DDS hub's): the same pacing and stamps, `send` moves the sample.
  explicit Source(Send send);

  // Sends for `seconds` at `rate` samples/s, at most `maxSamples`.
  SendResult run(double rate, double seconds, std::uint32_t epoch, std::uint64_t maxSamples);

 private:
  Send send_;
};

}  // namespace bench
