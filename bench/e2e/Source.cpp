/*
 * Paces numbered samples against the monotonic clock and counts which puts succeed. run() waits
 * for each deadline, stamps the sample and hands it to send_, which hides the transport. A failed
 * send still uses up its sequence number, so sent plus failed is the number of slots tried.
 */
#include "bench/e2e/Source.h"

#include <time.h>

#include <utility>

#include "bench/e2e/BenchOrb.h"
#include "idl/MyDataType.h"

namespace bench {
namespace {

// Below this much time before a deadline the source spins instead of sleeping: a sleep on this
// machine overshoots by tens of microseconds.
constexpr std::int64_t kSpinNs = 200000;

// With 1 ms left this sleeps about 800 us, then loops on the clock. A sleep cut short by a signal
// is simply worked out again.
void waitUntil(std::int64_t deadline) {
  for (;;) {
    const std::int64_t left = deadline - monotonicNs();
    if (left <= 0) return;
    if (left > kSpinNs) {
      const std::int64_t sleepNs = left - kSpinNs;
      timespec ts{static_cast<time_t>(sleepNs / 1000000000), static_cast<long>(sleepNs % 1000000000)};
      ::nanosleep(&ts, nullptr);
    }
  }
}

}  // namespace

Source::Source(RTC::InPortAny_ptr target) {
  // The lambda keeps its own reference, so the caller may release target.
  RTC::InPortAny_var peer = RTC::InPortAny::_duplicate(target);
  send_ = [peer](const RTC::TimedOdometry& sample) {
    CORBA::Any data;
    data <<= sample;
    try {
      peer->put(data);
      return true;
    } catch (const CORBA::Exception&) {
      return false;
    }
  };
}

Source::Source(Send send) : send_(std::move(send)) {}

SendResult Source::run(double rate, double seconds, std::uint32_t epoch, std::uint64_t maxSamples) {
  SendResult result;
  const std::int64_t period = static_cast<std::int64_t>(1e9 / rate);
  const std::int64_t start = monotonicNs();
  const std::int64_t end = start + static_cast<std::int64_t>(seconds * 1e9);
  std::int64_t next = start;
  std::int64_t lastEnd = start;
  RTC::TimedOdometry sample{};
  sample.y = epoch;
  for (std::uint64_t seq = 0; seq < maxSamples; ++seq) {
    // Tests the schedule, not the clock: 1000/s for 0.5 s gives deadlines 0 to 499 ms, 500
    // samples.
    if (next >= end) break;
    waitUntil(next);
    const std::int64_t now = monotonicNs();
    sample.tm.sec = static_cast<CORBA::ULong>(now / 1000000000);
    sample.tm.nsec = static_cast<CORBA::ULong>(now % 1000000000);
    sample.x = static_cast<double>(seq);
    sample.theta = 0;
    if (send_(sample)) {
      ++result.sent;
    } else {
      ++result.failed;
    }
    lastEnd = monotonicNs();
    next += period;
    // With a 1 ms period, a first put ending at 2.5 ms moves the next deadline from 1 to 2.5 ms;
    // one ending at 1.8 ms leaves it at 1 ms.
    if (lastEnd > next + period) next = lastEnd;  // pushed back: no burst to catch up
  }
  result.seconds = static_cast<double>(lastEnd - start) / 1e9;
  return result;
}

}  // namespace bench
