#include "VelocityScaler.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "port/OdometryPorts.h"

namespace {

// Keys and values, ended by an empty string. conf.default.* gives each configuration parameter its
// default; --set VelocityScaler0.conf.default.Gain=2 (or a config file) overrides it.
// clang-format off
const char* const velocityScalerProfile[] = {
    "implementation_id", "VelocityScaler",
    "type_name", "VelocityScaler",
    "description", "Scales the linear velocity seen in odometry",
    "version", "1.0.0",
    "vendor", "Example",
    "category", "Filter",
    "max_instance", "1",
    "conf.default.Gain", "1.0",
    "",
};
// clang-format on

// A configuration value converts or is refused: the whole text must be one finite number.
bool toFiniteDouble(double& value, const char* text) {
  if (text == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text, &end);
  if (end == text || errno != 0 || !std::isfinite(parsed)) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  value = parsed;
  return true;
}

RTC::RTObject_impl* createVelocityScaler(RTC::Manager* manager) { return new VelocityScaler(manager); }
void deleteVelocityScaler(RTC::RTObject_impl* component) { delete component; }

}  // namespace

VelocityScaler::VelocityScaler(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      inPort_("OdometryIn", in_, 64),
      outPort_("OdometryOut", out_, 8),
      velocityPort_("VelocityOut", velocity_, 8) {
  // From here on the component owns the port objects that other processes connect to.
  RTC::registerDataInPort(*this, "OdometryIn", inPort_);
  RTC::registerDataOutPort(*this, "OdometryOut", outPort_);
  RTC::registerDataOutPort(*this, "VelocityOut", velocityPort_);
}

RTC::ReturnCode_t VelocityScaler::onInitialize() {
  bindConfig("Gain", gain_, "1.0", toFiniteDouble);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t VelocityScaler::onExecute(RTC::ExecutionContextHandle_t) {
  if (!inPort_.isNew()) return RTC::RTC_OK;
  inPort_.read();
  out_ = in_;
  out_.x = gain_ * in_.x;
  out_.y = gain_ * in_.y;
  outPort_.write();
  updateVelocity();
  velocityPort_.write();
  return RTC::RTC_OK;
}

void VelocityScaler::updateVelocity() {
  const double seconds = (static_cast<double>(out_.tm.sec) - previous_.tm.sec) +
                         (static_cast<double>(out_.tm.nsec) - previous_.tm.nsec) * 1e-9;
  velocity_.tm = out_.tm;
  velocity_.v = 0.0;
  velocity_.w = 0.0;
  if (hasPrevious_ && seconds > 0.0) {
    velocity_.v = std::hypot(out_.x - previous_.x, out_.y - previous_.y) / seconds;
    velocity_.w = (out_.theta - previous_.theta) / seconds;
  }
  previous_ = out_;
  hasPrevious_ = true;
}

bool startVelocityScaler(RTC::Manager* manager) {
  RTC::Properties profile(velocityScalerProfile);
  manager->registerFactory(profile, createVelocityScaler, deleteVelocityScaler);
  return manager->createComponent("VelocityScaler") != nullptr;
}
