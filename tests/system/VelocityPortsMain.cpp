// The example component VelocityScaler beside "VelocitySink", whose one in-port "VelocityIn" takes
// RTC::TimedVelocity, in one manager: a shipped second data type to watch, record, publish and
// play into. Takes the manager's command line.
#include <cstdio>
#include <cstdlib>

#include "VelocityScaler.h"
#include "port/OdometryPorts.h"

namespace {

class VelocitySink : public RTC::DataFlowComponentBase {
 public:
  explicit VelocitySink(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), inPort_("VelocityIn", in_, 64) {
    RTC::registerDataInPort(*this, "VelocityIn", inPort_);
  }
  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override {
    while (inPort_.isNew()) inPort_.read();
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedVelocity in_{};
  RTC::InPort<RTC::TimedVelocity, RTC::RingBuffer> inPort_;
};

// clang-format off
const char* const sinkProfile[] = {
    "implementation_id", "VelocitySink", "type_name", "VelocitySink", "description", "test sink",
    "version", "1.0.0", "vendor", "test", "category", "Test", "max_instance", "1", "",
};
// clang-format on

RTC::RTObject_impl* createSink(RTC::Manager* manager) { return new VelocitySink(manager); }
void deleteSink(RTC::RTObject_impl* component) { delete component; }

void init(RTC::Manager* manager) {
  if (!startVelocityScaler(manager)) std::exit(1);
  RTC::Properties profile(sinkProfile);
  manager->registerFactory(profile, createSink, deleteSink);
  if (manager->createComponent("VelocitySink") == nullptr) {
    std::fprintf(stderr, "VelocitySink create failed: %s\n", manager->lastCreationError().c_str());
    std::exit(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  manager->setModuleInitProc(init);
  manager->activateManager();
  manager->runManager(false);
  return 0;
}
