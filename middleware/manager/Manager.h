#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>

#include "middleware/base/Mutex.h"
#include "middleware/base/Outcome.h"
#include "middleware/base/Properties.h"
#include "middleware/tap/TapBudget.h"

namespace RTC {

class RTObject_impl;
class Manager;

// What Manager::start made of the command line: the manager to run, or none and the status the
// program is to end with (0 after --help or --version printed their text, 1 after one line saying
// what was wrong with the command line, the configuration or the endpoint).
struct ManagerStart {
  Manager* manager = nullptr;
  int exitStatus = 0;
};

// One per process: reads the command line and configuration, runs the ORB, creates components
// through registered factories, makes each reachable at corbaloc::HOST:PORT/INSTANCE (and in a
// naming service when one is configured), and shuts everything down on SIGINT, SIGTERM or a
// component's remote exit().
//
// Threads: init, setModuleInitProc, activateManager and runManager from the main thread;
// createComponent from the main thread (the module init procedure); requestShutdown from anywhere,
// signal handlers included.
class Manager {
 public:
  using ModuleInitProc = void (*)(Manager*);
  using FactoryNew = RTObject_impl* (*)(Manager*);
  using FactoryDelete = void (*)(RTObject_impl*);

  // Parses the command line and starts the ORB; the program's main returns the exit status when no
  // manager comes back. A second call returns the first manager.
  [[nodiscard]] static ManagerStart start(int argc, char** argv);
  // start() for a program that has nothing to do without a manager: ends the process with start's
  // exit status then, and never returns null.
  static Manager* init(int argc, char** argv);
  // The manager made by init(); null before.
  static Manager* instance();

  void setModuleInitProc(ModuleInitProc proc);
  // Activates the object adapters and calls the module init procedure once, then loads the modules
  // named in "manager.modules" (ModuleLoader), once.
  bool activateManager();
  // Blocks until shutdown when noBlock is false, then shuts down; returns at once otherwise.
  void runManager(bool noBlock = false);

  // Copies the profile; a second factory for a type name replaces nothing and returns false.
  bool registerFactory(Properties& profile, FactoryNew create, FactoryDelete destroy);
  // Null when the type is unknown, when its "max_instance" is reached, or when initialisation
  // fails. Nothing is printed then, not even the warnings about the configuration that the making
  // gave (those are written once the component exists): the program decides what its user sees
  // (vantrel prints exactly one line of its own), and lastCreationError() says why in one line.
  RTObject_impl* createComponent(const char* typeName);
  std::string lastCreationError() const;
  // The instance name of the component whose constructor createComponent is running ("" when
  // none): the component's base takes it so that the ports its constructor builds are named after
  // it before the manager hands it its instance.
  std::string instanceNameInCreation() const;

  // Asks the main thread to shut down. Async-signal-safe.
  void requestShutdown();
  // Stops every component, deactivates servants and destroys the ORB. Called by runManager;
  // idempotent.
  void shutdown();

  CORBA::ORB_ptr getORB() const { return orb_.in(); }               // lent
  PortableServer::POA_ptr getPOA() const { return rootPOA_.in(); }  // lent
  const Properties& getConfig() const { return config_; }
  std::vector<RTObject_impl*> getComponents() const;
  // The memory the taps of every component of this process share (manager.tap_memory_bytes).
  std::shared_ptr<TapBudget> tapBudget() const { return tapBudget_; }
  // "corbaloc::HOST:PORT/INSTANCE" of a component of this process ("corbaloc:ssliop:..." on TLS).
  std::string corbalocOf(const std::string& instanceName) const;

  ~Manager();

 private:
  struct Factory;
  struct Entry;

  Manager();
  Outcome startOrb();
  // False, with `holder` describing it, when a live component of another process holds the name.
  bool bindInNamingService(const std::string& instanceName, CORBA::Object_ptr object, std::string& holder);
  void publishDirectory();
  void unbindFromNamingService(const std::string& instanceName);
  void installSignalHandlers();
  void waitForShutdownRequest();

  Properties config_;
  std::shared_ptr<TapBudget> tapBudget_;  // set with config_, before any component exists
  std::string program_;
  ModuleInitProc moduleInitProc_ = nullptr;
  bool moduleInitDone_ = false;
  bool directoryPublished_ = false;

  CORBA::ORB_var orb_;
  PortableServer::POA_var rootPOA_;
  PortableServer::POA_var insPOA_;
  std::string endpointHost_;
  std::string endpointPort_;

  void creationFailed(const std::string& reason) VANTREL_EXCLUDES(mutex_);

  // Also guards the counts in each Factory.
  mutable Mutex mutex_;
  std::string lastCreationError_ VANTREL_GUARDED_BY(mutex_);
  std::string nameInCreation_ VANTREL_GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<Factory>> factories_ VANTREL_GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<Entry>> components_ VANTREL_GUARDED_BY(mutex_);

  int wakeupPipe_[2] = {-1, -1};
  std::atomic<bool> shutdownDone_{false};
};

}  // namespace RTC
