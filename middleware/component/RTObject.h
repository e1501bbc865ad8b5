#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "RTObject.hh"
#include "middleware/base/Mutex.h"
#include "middleware/base/Outcome.h"
#include "middleware/base/Properties.h"
#include "middleware/component/ExecutionTarget.h"
#include "middleware/config/ConfigAdmin.h"

namespace RTC {

class ExecutionContext;
class Manager;
class PortBase;
class PortRegistry;
class PortTapService;
class TapPoint;

// A port the component does not take: it holds "component.max_ports" ports already, or it is
// shutting down. what() is one line that says which.
class PortRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The component base: lifecycle, callbacks, ports, configuration, and the remote RTC::RTObject
// interface.
//
// Lifecycle: CREATED -> INACTIVE <-> ACTIVE, and ERROR from any failed callback; reset() brings an
// ERROR component back to INACTIVE. Every transition and every configuration change runs in the
// component's execution context thread between cycles, so callbacks never overlap and never race a
// configuration change. A callback that returns an error or throws moves the component to ERROR and
// logs one line; nothing unwinds through the execution context.
class RTObject_impl : public virtual POA_RTC::RTObject, private ExecutionTarget {
 public:
  explicit RTObject_impl(Manager* manager);
  ~RTObject_impl() override;

  RTObject_impl(const RTObject_impl&) = delete;
  RTObject_impl& operator=(const RTObject_impl&) = delete;

  // Callbacks, in table order; the defaults return RTC_OK and do nothing.
  virtual ReturnCode_t onInitialize();
  virtual ReturnCode_t onFinalize();
  virtual ReturnCode_t onStartup(ExecutionContextHandle_t id);
  virtual ReturnCode_t onShutdown(ExecutionContextHandle_t id);
  virtual ReturnCode_t onActivated(ExecutionContextHandle_t id);
  virtual ReturnCode_t onDeactivated(ExecutionContextHandle_t id);
  virtual ReturnCode_t onExecute(ExecutionContextHandle_t id);
  virtual ReturnCode_t onAborting(ExecutionContextHandle_t id);
  virtual ReturnCode_t onError(ExecutionContextHandle_t id);
  virtual ReturnCode_t onReset(ExecutionContextHandle_t id);
  virtual ReturnCode_t onStateUpdate(ExecutionContextHandle_t id);
  virtual ReturnCode_t onRateChanged(ExecutionContextHandle_t id);

  // Binds a configuration parameter through the configuration administrator. Always true: the
  // administrator's answer is not passed on.
  bool bindConfig(const char* name, std::int32_t& variable, const char* defaultValue,
                  bool (*convert)(std::int32_t&, const char*));
  template <typename T>
  bool bindConfig(const char* name, T& variable, const char* defaultValue, bool (*convert)(T&, const char*)) {
    configAdmin_.bindConfig(name, variable, defaultValue, convert);
    return true;
  }

  // Takes ownership of the port object. False (and the port is destroyed) when a port of the same
  // name is registered already. Throws PortRefused (and the port is destroyed) when the component
  // holds "component.max_ports" ports already or has begun to shut down, so that a callback that
  // builds ports one by one stops at once. A port of a name that was withdrawn before takes up the
  // connectors it had then (PortBase::restoreConnectors). Called in the thread that constructs the
  // component or in its execution context.
  bool registerPort(PortBase* port);
  // Withdraws the port: on return no remote call is running in it, none can reach it, and no
  // publisher sends through it any more. Its connectors are kept for a port of the same name
  // registered later. False when no port has that name.
  bool deletePortByName(const char* name);
  std::vector<std::string> portNames() const;
  // The tap point of the data port named "Port" or "<instance>.Port"; nullptr when there is none.
  std::shared_ptr<TapPoint> findTapPoint(const std::string& name) const;

  Properties& getProperties() { return properties_; }
  // The descriptions of the configuration parameters (see ParameterDescriptions.h), apart from the
  // properties.
  const Properties& getParameterDescriptions() const { return parameterDescriptions_; }
  ConfigAdmin& getConfigAdmin() { return configAdmin_; }
  const std::string& getInstanceName() const { return instanceName_; }
  // The name the ports of this component are built under: the instance name, or while the
  // constructor runs the name the manager is creating the component with ("" for a component made
  // without a manager). Ports built under a name keep their references when built again.
  const std::string& portOwnerName() const { return instanceName_.empty() ? nameInCreation_ : instanceName_; }
  const std::string& getTypeName() const { return typeName_; }
  Manager* getManager() const { return manager_; }

  LifeCycleState getState() const { return state_.load(); }
  std::string getLastError() const;

  // Local lifecycle requests, the same the remote interface makes. Wait up to the component's
  // command timeout for the execution context.
  ReturnCode_t activate_component();
  ReturnCode_t deactivate_component();
  ReturnCode_t reset_component();

  // An in-port received data: an event-driven context runs a cycle.
  void dataReceived();

  // Runs `hook` in every cycle of an active component, right before onExecute (pull connectors
  // fetch their samples here). Returns a handle for removeCycleHook. Thread-safe.
  using CycleHook = std::function<void()>;
  std::uint64_t addCycleHook(CycleHook hook);
  void removeCycleHook(std::uint64_t handle);

  ExecutionContext* getExecutionContext() { return context_.get(); }

  // What get_statistics() returns, for code in this process: the counters of every registered
  // port and its connectors and of the execution context, in one snapshot. Any thread; takes the
  // port registry's lock and each port's own, never the context's command queue, so it answers
  // even while a callback runs long.
  RTC::ComponentStats getStatistics();

  // RTC::RTObject
  RTC::ComponentProfile* get_component_profile() override;
  RTC::PortList* get_ports() override;
  RTC::LifeCycleState get_state() override;
  char* get_last_error() override;
  RTC::ReturnCode_t activate() override;
  RTC::ReturnCode_t deactivate() override;
  RTC::ReturnCode_t reset() override;
  SDOPackage::NVList* get_configuration() override;
  SDOPackage::NVList* get_configuration_in_force() override;
  SDOPackage::NVList* get_parameter_descriptions() override;
  void set_configuration(const char* name, const char* value) override;
  RTC::ExecutionContextProfile* get_execution_context() override;
  RTC::ReturnCode_t set_rate(CORBA::Double rate) override;
  RTC::ComponentStats* get_statistics() override;
  RTC::PortTap_ptr get_port_tap() override;
  void exit() override;

  // Manager side. Called in this order by the manager's thread.
  void setInstance(const std::string& typeName, const std::string& instanceName, const Properties& props);
  // Before the component is reachable (it is read without a lock from then on).
  void setParameterDescriptions(const Properties& descriptions);
  // CREATED -> INACTIVE through onInitialize, then applies the configuration sets. False (reason in
  // getLastError) when onInitialize failed.
  bool initialize();
  // Starts the execution context of the kind and rate in the properties ("ec.kind", "ec.rate").
  Outcome startContext();
  // For a component hosted without a manager (a tool's own peer, a test, a benchmark): after
  // setInstance, initialize(), startContext() and activate_component() in turn; fails at the first
  // step that fails, naming it.
  Outcome startStandalone();
  // Deactivates if active, stops the context, calls onFinalize and withdraws every port.
  void finalize();

 protected:
  // Withdraws every port object, waiting for calls running in them. A component whose ports wrap
  // its own members calls this first in its destructor: this base's destructor runs only after
  // those members are gone.
  void withdrawAllPorts();

 private:
  enum class Transition { Activate, Deactivate, Reset };

  // A component has one execution context: the handle every callback is given.
  static constexpr ExecutionContextHandle_t kContextId = 0;

  // ExecutionTarget, in the context's thread.
  void contextStarted() override;
  void runCycle() override;
  void contextStopped() override;

  ReturnCode_t request(Transition transition);
  ReturnCode_t transit(Transition transition);  // in the context's thread
  SDOPackage::NVList* configurationList(
      std::vector<std::pair<std::string, std::string>> (ConfigAdmin::*read)() const);
  void enterError(const std::string& reason) VANTREL_EXCLUDES(errorMutex_);
  // For a failed activation: "; NAME VALUE is beyond ..." for each parameter counting ports
  // (NAME.counts "ports") that asks for more ports than component.max_ports leaves beside
  // the ports held now; "" when none does. In the context's thread, like every configuration read.
  std::string portBoundNote() const VANTREL_EXCLUDES(portsMutex_);
  // What a failed activation ran with, so that its ERROR line points at the value to change.
  std::string activationConfigNote() const;
  // Runs one callback, turning an error result or an exception into `reason`.
  bool guarded(const char* name, const std::function<ReturnCode_t()>& callback, std::string& reason);
  std::chrono::milliseconds commandTimeout() const;

  Manager* const manager_;
  Properties properties_;
  Properties parameterDescriptions_;  // before configAdmin_, which reads it
  ConfigAdmin configAdmin_;
  std::string typeName_;
  std::string instanceName_;
  const std::string nameInCreation_;  // see portOwnerName()
  std::atomic<LifeCycleState> state_{RTC::CREATED_STATE};

  mutable Mutex errorMutex_;
  std::string lastError_ VANTREL_GUARDED_BY(errorMutex_);

  // Guards the registry, not the ports' own state.
  mutable Mutex portsMutex_;
  // Behind a pointer, so that a component's build does not see the port objects' classes.
  const std::unique_ptr<PortRegistry> ports_ VANTREL_PT_GUARDED_BY(portsMutex_);
  // By port name.
  std::unordered_map<std::string, RTC::ConnectorProfileList> withdrawnConnectors_
      VANTREL_GUARDED_BY(portsMutex_);
  bool refusingPorts_ VANTREL_GUARDED_BY(portsMutex_) = false;  // set once finalize() begins
  std::atomic<std::size_t> maxPorts_{1024};
  std::atomic<std::size_t> maxConnectors_{64};
  std::atomic<std::size_t> maxTapsPerPort_{8};
  std::atomic<std::size_t> maxTapsPerComponent_{32};

  using HookList = std::vector<std::pair<std::uint64_t, CycleHook>>;
  // Guards the pointer, not the list: a list is replaced whole on change, so cycles run it unlocked.
  mutable Mutex hooksMutex_;
  std::shared_ptr<const HookList> hooks_ VANTREL_GUARDED_BY(hooksMutex_);
  std::uint64_t nextHook_ VANTREL_GUARDED_BY(hooksMutex_) = 1;
  // Bumped under hooksMutex_ with every change of hooks_, so that a cycle takes the lock only when
  // the list changed since the one it holds.
  std::atomic<std::uint64_t> hooksVersion_{0};
  // The context thread's own copy of hooks_ (null: none yet, the list is empty) and the version it
  // was taken at; touched only by runCycle(). A removed hook's closure lives until the next cycle
  // of an active component, or the component's end.
  std::shared_ptr<const HookList> cycleHooks_;
  std::uint64_t cycleHooksVersion_ = 0;
  // The hooks as of now, in the context's thread: a lock only when the list changed.
  const HookList* currentCycleHooks();

  std::unique_ptr<ExecutionContext> context_;

  // Made on the first get_port_tap(), so a component nobody watches runs no lease thread; shut
  // down by finalize() and the destructor, before the ports go.
  Mutex tapMutex_;
  std::unique_ptr<PortTapService> tapService_ VANTREL_GUARDED_BY(tapMutex_);
  void shutdownTaps();
};

const char* toString(LifeCycleState state);
const char* toString(ReturnCode_t code);

}  // namespace RTC
