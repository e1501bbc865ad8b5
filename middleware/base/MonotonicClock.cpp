#include "middleware/base/MonotonicClock.h"

namespace RTC {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  void waitUntil(CondVar& wakeup, TimePoint deadline) const override {
    // A wait until time_point::max() overflows inside some standard libraries and returns at
    // once, which would turn an idle worker into a busy loop.
    if (deadline == TimePoint::max()) {
      wakeup.wait();
    } else {
      wakeup.waitUntil(deadline);
    }
  }
};

}  // namespace

const MonotonicClock& MonotonicClock::steady() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace RTC
