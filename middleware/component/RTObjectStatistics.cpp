// The component's counters: its execution context's and those of each of its ports.
#include "middleware/component/RTObject.h"

#include "middleware/component/ExecutionContext.h"
#include "middleware/port/PortRegistry.h"

#include "middleware/base/StatisticsClock.h"
#include "middleware/port/PortBase.h"
#include "middleware/statistics/LatencyHistogram.h"

namespace RTC {

// The clock is read once, before anything is collected, and the same reading goes into the two
// timestamps and to each port, so figures from different ports refer to one instant. The context's
// fields fall back to "none" and zeros while no context is set.
RTC::ComponentStats RTObject_impl::getStatistics() {
  const ClockReading now = ClockReading::now();
  RTC::ComponentStats stats;
  stats.instance_name = instanceName_.c_str();
  stats.now_steady_ns = now.steadyNs;
  stats.now_wall_ns = now.wallNs;

  RTC::ExecutionContextStats& ec = stats.execution_context;
  ec.kind = context_ ? toString(context_->kind()) : "none";
  ec.rate = context_ ? context_->rate() : 0.0;
  ec.cycles = context_ ? context_->cycles() : 0;
  ec.overruns = context_ ? context_->overruns() : 0;
  if (context_) {
    context_->executeTime().snapshot(ec.execute);
  } else {
    LatencyHistogram().snapshot(ec.execute);
  }

  // The lock spans both the sizing and the filling: the sequence gets its length once, and the
  // loop then writes by index, so a port added in between would be written past that length.
  MutexLock lock(portsMutex_);
  stats.ports.length(static_cast<CORBA::ULong>(ports_->size()));
  CORBA::ULong i = 0;
  for (const auto& port : *ports_) stats.ports[i++] = port->getStatistics(now);
  return stats;
}

}  // namespace RTC
