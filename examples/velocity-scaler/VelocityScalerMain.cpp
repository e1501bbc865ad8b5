// velocity-scaler: the VelocityScaler component in a manager of its own. Takes the manager's
// command line (--config FILE, --set KEY=VALUE, --help, --version).
#include <cstdlib>

#include "VelocityScaler.h"

namespace {

void init(RTC::Manager* manager) {
  if (!startVelocityScaler(manager)) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  manager->setModuleInitProc(init);
  manager->activateManager();
  manager->runManager(false);  // until SIGINT, SIGTERM or a remote exit
  return 0;
}
