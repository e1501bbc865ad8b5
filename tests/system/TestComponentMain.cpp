// A small component host for the manager's process tests: one "Counter" component whose onExecute
// counts, with a configuration parameter "Step".
#include <cstdio>
#include <cstdlib>

#include "middleware/base/StringUtil.h"
#include "middleware/component/DataFlowComponentBase.h"
#include "middleware/manager/Manager.h"

namespace {

class Counter : public RTC::DataFlowComponentBase {
 public:
  explicit Counter(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
  RTC::ReturnCode_t onInitialize() override {
    // Ties step_ to the Step parameter, so the other callbacks read a plain integer and never
    // parse text themselves.
    bindConfig("Step", step_, "1", RTC::stringToLong);
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onActivated(RTC::ExecutionContextHandle_t) override {
    std::printf("activated step=%d\n", step_);
    // Stdout is fully buffered when it goes to a pipe, so without the flush a parent process would
    // not see this line while the component runs.
    std::fflush(stdout);
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override {
    // Adds the step rather than one: with step_ at 3, four cycles raise count_ by 12.
    count_ += step_;
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onFinalize() override {
    std::printf("finalized\n");
    std::fflush(stdout);
    return RTC::RTC_OK;
  }

 private:
  std::int32_t step_ = 0;
  long count_ = 0;
};

// Keys and values alternate, so an entry has to be added or removed as a pair. The default of Step
// stands both here and in bindConfig(); change the two together.
const char* const counterProfile[] = {"implementation_id",
                                      "Counter",
                                      "type_name",
                                      "Counter",
                                      "description",
                                      "test component",
                                      "version",
                                      "1.0.0",
                                      "vendor",
                                      "test",
                                      "category",
                                      "Test",
                                      "max_instance",
                                      "1",
                                      "conf.default.Step",
                                      "1",
                                      ""};

RTC::RTObject_impl* createCounter(RTC::Manager* manager) { return new Counter(manager); }
// Counterpart of the new in createCounter(); both are handed to registerFactory() together.
void deleteCounter(RTC::RTObject_impl* component) { delete component; }

// Registers the factory first, because createComponent() finds the type by the name given in the
// profile.
void init(RTC::Manager* manager) {
  RTC::Properties profile(counterProfile);
  manager->registerFactory(profile, createCounter, deleteCounter);
  // Without its component the host would be of no use, so a null result ends the process with
  // status 3 and the reason on stderr.
  if (manager->createComponent("Counter") == nullptr) {
    std::fprintf(stderr, "Counter create failed: %s\n", manager->lastCreationError().c_str());
    std::exit(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  // Set before activateManager(), so that init is already in place when the manager is activated.
  manager->setModuleInitProc(init);
  manager->activateManager();
  manager->runManager(false);
  return 0;
}
