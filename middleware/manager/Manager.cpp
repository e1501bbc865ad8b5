// The manager's own life: start from the command line, the module init procedure, the run loop
// and the shutdown that takes every component down in reverse order.
#include "middleware/manager/Manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "middleware/base/Log.h"
#include "middleware/component/RTObject.h"
#include "middleware/manager/InstanceName.h"
#include "middleware/manager/ManagerConfig.h"
#include "middleware/manager/ManagerRecords.h"
#include "middleware/manager/ModuleLoader.h"
#include "middleware/orb/OrbContext.h"

namespace RTC {

using namespace manager_detail;

namespace {

Manager* g_manager = nullptr;

// One manager per process, so once per process is once per manager.
bool g_modulesLoaded = false;

}  // namespace

Manager::Manager() = default;

Manager::~Manager() {
  for (int fd : wakeupPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

Manager* Manager::instance() { return g_manager; }

ManagerStart Manager::start(int argc, char** argv) {
  if (g_manager != nullptr) return ManagerStart{g_manager, 0};
  setLogProgramName(argc > 0 && argv[0] != nullptr ? argv[0] : "vantrel");

  ManagerCommandLine commandLine = parseManagerCommandLine(argc, argv);
  if (commandLine.action == ManagerCommandLine::Action::Exit) {
    std::cout.flush();
    return ManagerStart{nullptr, commandLine.exitStatus};
  }

  const Outcome names = checkConfiguredInstanceNames(commandLine.config);
  if (!names.ok) {
    logLine(names.reason);
    return ManagerStart{nullptr, 1};
  }

  std::unique_ptr<Manager> manager(new Manager);
  manager->config_ = commandLine.config;
  // Checked at start-up: a whole number within its range.
  manager->tapBudget_ =
      TapBudget::create(std::stoull(manager->config_.getProperty("manager.tap_memory_bytes")));
  manager->program_ = argc > 0 && argv[0] != nullptr ? argv[0] : "vantrel";
  if (::pipe2(manager->wakeupPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    logLine("cannot create the shutdown pipe: " + std::string(std::strerror(errno)));
    return ManagerStart{nullptr, 1};
  }
  // From here on a termination signal is a shutdown request, even one that arrives while components
  // are still being created: runManager() answers it.
  manager->installSignalHandlers();
  const Outcome orb = manager->startOrb();
  if (!orb.ok) {
    logLine(orb.reason);
    // Before the pipe closes with the manager: the handler must not write to a reused descriptor.
    forgetSignalWakeup();
    return ManagerStart{nullptr, 1};
  }
  g_manager = manager.release();
  return ManagerStart{g_manager, 0};
}

Manager* Manager::init(int argc, char** argv) {
  const ManagerStart started = start(argc, argv);
  if (started.manager == nullptr) std::exit(started.exitStatus);
  return started.manager;
}

void Manager::setModuleInitProc(ModuleInitProc proc) { moduleInitProc_ = proc; }

bool Manager::activateManager() {
  if (CORBA::is_nil(orb_)) return false;
  if (moduleInitProc_ != nullptr && !moduleInitDone_) {
    moduleInitDone_ = true;
    moduleInitProc_(this);
  }
  // The modules of the configuration join the program's own components, in the order listed.
  if (!g_modulesLoaded) {
    g_modulesLoaded = true;
    ModuleLoader(*this).loadAll(config_.getProperty("manager.modules"));
  }
  publishDirectory();
  return true;
}

void Manager::runManager(bool noBlock) {
  if (noBlock) return;
  waitForShutdownRequest();
  shutdown();
}

std::vector<RTObject_impl*> Manager::getComponents() const {
  MutexLock lock(mutex_);
  std::vector<RTObject_impl*> list;
  for (const auto& entry : components_) list.push_back(entry->component);
  return list;
}

void Manager::shutdown() {
  if (shutdownDone_.exchange(true)) return;
  std::vector<std::unique_ptr<Entry>> entries;
  {
    MutexLock lock(mutex_);
    entries.swap(components_);
  }
  // Newest first: a component may rely on one created before it.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    Entry& entry = **it;
    entry.component->finalize();
    if (entry.named) unbindFromNamingService(entry.component->getInstanceName());
    if (entry.activated) {
      try {
        PortableServer::ObjectId_var id = insPOA_->servant_to_id(entry.component);
        insPOA_->deactivate_object(id.in());
      } catch (const CORBA::Exception&) {
      }
    }
  }
  OrbContext::clear();
  if (!CORBA::is_nil(orb_)) {
    try {
      // Waits for every running call, so no servant is in use when the components are deleted.
      orb_->shutdown(true);
    } catch (const CORBA::Exception&) {
    }
  }
  for (auto& entry : entries) {
    entry->factory->destroy(entry->component);
  }
  insPOA_ = PortableServer::POA::_nil();
  rootPOA_ = PortableServer::POA::_nil();
  if (!CORBA::is_nil(orb_)) {
    try {
      orb_->destroy();
    } catch (const CORBA::Exception&) {
    }
    orb_ = CORBA::ORB::_nil();
  }
  forgetSignalWakeup();
}

}  // namespace RTC
