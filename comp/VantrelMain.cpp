// The vantrel executable: one Vantrel hub in the middleware's manager.
#include <cstdio>
#include <cstdlib>

#include "comp/AceMain.h"
#include "comp/Vantrel.h"

int componentMain(int argc, char* argv[]);
void initModule(RTC::Manager* manager);

namespace {

class ACE_Main : public ACE_Main_Base {
 public:
  ~ACE_Main() override = default;
  int run_i(int argc, char* argv[]) override { return componentMain(argc, argv); }
};

}  // namespace

void initModule(RTC::Manager* manager) {
  registerVantrelFactory(manager);
  RTC::RTObject_impl* component = manager->createComponent("Vantrel");
  if (component == nullptr) {
    std::fprintf(stderr, "Component create failed.\n");
    std::fflush(stderr);
    std::abort();
  }
}

int componentMain(int argc, char* argv[]) {
  const RTC::ManagerStart started = RTC::Manager::start(argc, argv);
  // Nothing to run: --help or --version answered, or a bad command line already explained.
  if (started.manager == nullptr) return started.exitStatus;
  RTC::Manager* manager = started.manager;
  manager->setModuleInitProc(initModule);
  manager->activateManager();
  manager->runManager(false);
  return 0;
}

#undef main
int main(int argc, char* argv[]) {
  ACE_Main entry;
  return entry.run(argc, argv);
}
