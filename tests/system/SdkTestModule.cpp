// A component module for the module-loading tests: "Relay" components that pass every new sample
// from "In" to "Out", and an init function that fails on purpose.
#include <stdexcept>

#include "idl/MyDataType.h"
#include "middleware/base/Log.h"
#include "middleware/component/DataFlowComponentBase.h"
#include "middleware/manager/Manager.h"
#include "port/OdometryPorts.h"

namespace {

class Relay : public RTC::DataFlowComponentBase {
 public:
  explicit Relay(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), inPort_("In", in_, 16), outPort_("Out", out_, 8) {
    RTC::registerDataInPort(*this, "In", inPort_);
    RTC::registerDataOutPort(*this, "Out", outPort_);
  }

  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override {
    if (!inPort_.isNew()) return RTC::RTC_OK;
    out_ = inPort_.read();
    outPort_.write();
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedOdometry in_{};
  RTC::TimedOdometry out_{};
  RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer> inPort_;
  RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer> outPort_;
};

// clang-format off
const char* const relayProfile[] = {
    "implementation_id", "Relay",
    "type_name", "Relay",
    "description", "test module component",
    "version", "1.0.0",
    "vendor", "test",
    "category", "Test",
    "",
};
// clang-format on

RTC::RTObject_impl* createRelay(RTC::Manager* manager) { return new Relay(manager); }
void deleteRelay(RTC::RTObject_impl* component) { delete component; }

}  // namespace

// Creates one more Relay (Relay0, Relay1, ...) each time it is called.
extern "C" void vantrelTestRelayInit(RTC::Manager* manager) {
  // A module holding a copy of the middleware of its own would find no manager, or another, here.
  if (RTC::Manager::instance() != manager) {
    RTC::logLine("test module: the module does not share the host's manager");
    return;
  }
  RTC::Properties profile(relayProfile);
  manager->registerFactory(profile, createRelay, deleteRelay);  // refused from the second call on
  manager->createComponent("Relay");
}

extern "C" void vantrelTestThrowingInit(RTC::Manager*) { throw std::runtime_error("out of relays"); }
