/*
 * Sends numbered odometry samples, one per execution cycle, until an optional count is reached.
 * The registration function stores a pointer to the caller's settings, the factory hands them to
 * the component, and onExecute reads them and reports its progress through them. Registration must
 * therefore come before creation.
 */
#include "tools/odom-source/OdomSource.h"

#include <cmath>

#include "port/PortRegistration.h"

namespace vantrel::tools {

// One key and its value per line.
// clang-format off
const char* const odomSourceProfile[] = {
    "implementation_id", "OdomSource",
    "type_name", "OdomSource",
    "description", "Odometry sender: stamp = send time, x = sequence number",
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

SourceSettings* g_settings = nullptr;

RTC::RTObject_impl* createOdomSource(RTC::Manager* manager) { return new OdomSource(manager, *g_settings); }
void deleteOdomSource(RTC::RTObject_impl* component) { delete component; }

constexpr double kPi = 3.14159265358979323846;
constexpr double kLapSeconds = 10.0;

}  // namespace

OdomSource::OdomSource(RTC::Manager* manager, SourceSettings& settings)
    : RTC::DataFlowComponentBase(manager), settings_(settings), outPort_("OdometryOut", value_, 8) {
  RTC::registerDataOutPort(*this, "OdometryOut", outPort_);
}

OdomSource::~OdomSource() = default;

RTC::ReturnCode_t OdomSource::onExecute(RTC::ExecutionContextHandle_t) {
  // With count 3, samples 0, 1 and 2 go out; the next cycle only sets the deadline, and cycles
  // past it request the shutdown. A count of 0 never gets here.
  if (settings_.count != 0 && sequence_ >= settings_.count) {
    const auto now = std::chrono::steady_clock::now();
    if (!finishing_) {
      finishing_ = true;
      finishAt_ = now + kFinishGrace;
    } else if (now >= finishAt_ && getManager() != nullptr) {
      getManager()->requestShutdown();
    }
    return RTC::RTC_OK;
  }
  // At 100 Hz a lap takes 1000 samples, so sample 500 has angle pi; its heading of 3pi/2 is folded
  // to -pi/2 below.
  const double angle = 2 * kPi * static_cast<double>(sequence_) / (settings_.rateHz * kLapSeconds);
  value_.x = static_cast<double>(sequence_);
  value_.y = std::sin(angle);
  value_.theta = std::remainder(angle + kPi / 2, 2 * kPi);  // heading along the circle
  value_.tm = stampNow(settings_.clock);
  outPort_.write();
  ++sequence_;
  // Stored after the increment, so it is the number of samples written, not the last x.
  settings_.sent.store(sequence_);
  return RTC::RTC_OK;
}

void registerOdomSourceFactory(RTC::Manager* manager, SourceSettings& settings) {
  g_settings = &settings;
  RTC::Properties profile(odomSourceProfile);
  manager->registerFactory(profile, createOdomSource, deleteOdomSource);
}

}  // namespace vantrel::tools
