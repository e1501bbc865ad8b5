#include "tools/odom-sink/OdomSink.h"

#include <cmath>

#include "middleware/connector/PulledDelivery.h"
#include "port/PortRegistration.h"

namespace vantrel::tools {

// One key and its value per line.
// clang-format off
const char* const odomSinkProfile[] = {
    "implementation_id", "OdomSink",
    "type_name", "OdomSink",
    "description", "Odometry receiver: counts samples, gaps, duplicates, repeats, reorderings; measures latency",
    "version", "1.0.0",
    "vendor", "Vantrel",
    "category", "Tool",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    "",
};
// clang-format on

namespace {

// The factory is a plain function pointer: it finds its settings here.
SampleStats* g_stats = nullptr;
ClockKind g_clock = ClockKind::Monotonic;

RTC::RTObject_impl* createOdomSink(RTC::Manager* manager) { return new OdomSink(manager, *g_stats, g_clock); }
void deleteOdomSink(RTC::RTObject_impl* component) { delete component; }

}  // namespace

void OdomSink::Counter::operator()(const RTC::TimedOdometry& sample) {
  if (isUnstamped(sample.tm)) {
    stats_.addUnstamped();
    return;
  }
  const auto path = RTC::isPulledDelivery() ? SampleStats::Path::Pulled : SampleStats::Path::Pushed;
  stats_.add(std::llround(sample.x), microsSince(sample.tm, clock_), SampleStats::Clock::now(), path);
}

OdomSink::OdomSink(RTC::Manager* manager, SampleStats& stats, ClockKind clock)
    : RTC::DataFlowComponentBase(manager), counter_(stats, clock), inPort_("OdometryIn", value_, 64) {
  inPort_.setWriteObserver(&counter_);
  RTC::registerDataInPort(*this, "OdometryIn", inPort_);
}

OdomSink::~OdomSink() = default;

RTC::ReturnCode_t OdomSink::onExecute(RTC::ExecutionContextHandle_t) {
  // Samples are counted on arrival; taking the newest only keeps the port's unread flag honest for
  // anyone who looks at it.
  if (inPort_.isNew()) inPort_.read();
  return RTC::RTC_OK;
}

void registerOdomSinkFactory(RTC::Manager* manager, SampleStats& stats, ClockKind clock) {
  g_stats = &stats;
  g_clock = clock;
  RTC::Properties profile(odomSinkProfile);
  manager->registerFactory(profile, createOdomSink, deleteOdomSink);
}

}  // namespace vantrel::tools
