// A component's lifecycle: the manager's steps, the execution context's cycle and its transitions.
#include "middleware/component/RTObject.h"

#include "middleware/component/ExecutionContext.h"
#include "middleware/port/PortRegistry.h"

#include <exception>
#include <typeinfo>

#include "middleware/base/Log.h"
#include "middleware/base/NVUtil.h"
#include "middleware/base/StatisticsClock.h"
#include "middleware/base/StringUtil.h"
#include "middleware/manager/Manager.h"
#include "middleware/port/PortBase.h"
#include "middleware/tap/PortTapService.h"

namespace RTC {
namespace {

// A bound from the component's own keys ("Type.KEY", "Instance.KEY"), else the manager's; the
// manager checked its own value at start, so an unusable own value falls back to it.
std::size_t boundOf(const Properties& own, const Manager* manager, const char* key, std::size_t fallback) {
  auto parse = [](const std::string& text, std::size_t& into) {
    std::int32_t value = 0;
    if (text.empty() || !stringToLong(value, text.c_str()) || value < 1) return false;
    into = static_cast<std::size_t>(value);
    return true;
  };
  std::size_t bound = fallback;
  if (manager != nullptr) parse(manager->getConfig().getProperty(key), bound);
  const std::string text = own.getProperty(key);
  if (!text.empty() && !parse(text, bound)) {
    logLine(own.getProperty("instance_name") + ": " + key + " \"" + text +
            "\" is not a whole number of at least 1; " + std::to_string(bound) + " applies");
  }
  return bound;
}

}  // namespace

const char* toString(LifeCycleState state) {
  switch (state) {
    case RTC::CREATED_STATE:
      return "CREATED";
    case RTC::INACTIVE_STATE:
      return "INACTIVE";
    case RTC::ACTIVE_STATE:
      return "ACTIVE";
    case RTC::ERROR_STATE:
      return "ERROR";
    default:
      return "UNKNOWN";
  }
}

const char* toString(ReturnCode_t code) {
  switch (code) {
    case RTC::RTC_OK:
      return "RTC_OK";
    case RTC::RTC_ERROR:
      return "RTC_ERROR";
    case RTC::BAD_PARAMETER:
      return "BAD_PARAMETER";
    case RTC::UNSUPPORTED:
      return "UNSUPPORTED";
    case RTC::OUT_OF_RESOURCES:
      return "OUT_OF_RESOURCES";
    case RTC::PRECONDITION_NOT_MET:
      return "PRECONDITION_NOT_MET";
    default:
      return "UNKNOWN";
  }
}

RTObject_impl::RTObject_impl(Manager* manager)
    : manager_(manager),
      configAdmin_(properties_.getNode("conf"), parameterDescriptions_),
      nameInCreation_(manager != nullptr ? manager->instanceNameInCreation() : std::string()),
      ports_(std::make_unique<PortRegistry>()),
      hooks_(std::make_shared<const HookList>()) {}

RTObject_impl::~RTObject_impl() {
  // finalize() normally ran; this covers a component that was never started.
  if (context_) context_->stop();
  withdrawAllPorts();
}

ReturnCode_t RTObject_impl::onInitialize() { return RTC::RTC_OK; }
ReturnCode_t RTObject_impl::onFinalize() { return RTC::RTC_OK; }
ReturnCode_t RTObject_impl::onStartup(ExecutionContextHandle_t) { return RTC::RTC_OK; }
ReturnCode_t RTObject_impl::onShutdown(ExecutionContextHandle_t) { return RTC::RTC_OK; }
ReturnCode_t RTObject_impl::onActivated(ExecutionContextHandle_t) { return RTC::RTC_OK; }
ReturnCode_t RTObject_impl::onDeactivated(ExecutionContextHandle_t) { return RTC::RTC_OK; }
ReturnCode_t RTObject_impl::onExecute(ExecutionContextHandle_t) { return RTC::RTC_OK; }
ReturnCode_t RTObject_impl::onAborting(ExecutionContextHandle_t) { return RTC::RTC_OK; }
ReturnCode_t RTObject_impl::onError(ExecutionContextHandle_t) { return RTC::RTC_OK; }
ReturnCode_t RTObject_impl::onReset(ExecutionContextHandle_t) { return RTC::RTC_OK; }
ReturnCode_t RTObject_impl::onStateUpdate(ExecutionContextHandle_t) { return RTC::RTC_OK; }
ReturnCode_t RTObject_impl::onRateChanged(ExecutionContextHandle_t) { return RTC::RTC_OK; }

bool RTObject_impl::bindConfig(const char* name, std::int32_t& variable, const char* defaultValue,
                               bool (*convert)(std::int32_t&, const char*)) {
  configAdmin_.bindConfig(name, variable, defaultValue, convert);
  return true;
}
std::string RTObject_impl::getLastError() const {
  MutexLock lock(errorMutex_);
  return lastError_;
}

void RTObject_impl::dataReceived() {
  if (context_) context_->wake();
}

std::uint64_t RTObject_impl::addCycleHook(CycleHook hook) {
  MutexLock lock(hooksMutex_);
  auto next = std::make_shared<HookList>(*hooks_);
  const std::uint64_t handle = nextHook_++;
  next->emplace_back(handle, std::move(hook));
  hooks_ = std::move(next);
  hooksVersion_.fetch_add(1, std::memory_order_release);
  return handle;
}

void RTObject_impl::removeCycleHook(std::uint64_t handle) {
  MutexLock lock(hooksMutex_);
  auto next = std::make_shared<HookList>();
  for (const auto& entry : *hooks_) {
    if (entry.first != handle) next->push_back(entry);
  }
  hooks_ = std::move(next);
  hooksVersion_.fetch_add(1, std::memory_order_release);
}

// ---- manager side -------------------------------------------------------------------------------

void RTObject_impl::setInstance(const std::string& typeName, const std::string& instanceName,
                                const Properties& props) {
  typeName_ = typeName;
  instanceName_ = instanceName;
  properties_.merge(props);
  properties_.setProperty("instance_name", instanceName);
  maxPorts_ = boundOf(properties_, manager_, "component.max_ports", maxPorts_.load());
  maxConnectors_ = boundOf(properties_, manager_, "port.max_connectors", maxConnectors_.load());
  maxTapsPerPort_ = boundOf(properties_, manager_, "port.max_taps", maxTapsPerPort_.load());
  maxTapsPerComponent_ = boundOf(properties_, manager_, "component.max_taps", maxTapsPerComponent_.load());
  // Ports registered by the constructor learn the instance name only now.
  MutexLock lock(portsMutex_);
  for (const auto& port : *ports_) {
    port->setOwner(this, instanceName_);
    port->setMaxConnectors(maxConnectors_.load());
  }
}

void RTObject_impl::setParameterDescriptions(const Properties& descriptions) {
  parameterDescriptions_ = descriptions;
}

bool RTObject_impl::initialize() {
  std::string reason;
  if (!guarded(
          "onInitialize", [this] { return onInitialize(); }, reason)) {
    MutexLock lock(errorMutex_);
    lastError_ = reason;
    return false;
  }
  for (const auto& refusal : configAdmin_.update()) {
    if (!refusal.ok) logLine(instanceName_ + ": configuration " + refusal.reason);
  }
  state_ = RTC::INACTIVE_STATE;
  return true;
}

Outcome RTObject_impl::startContext() {
  const std::string kindText = properties_.getProperty("ec.kind", "periodic");
  const auto kind = parseExecutionKind(kindText);
  if (!kind) return Outcome::failure("ec.kind \"" + kindText + "\" is neither periodic nor event");
  const std::string rateText = properties_.getProperty("ec.rate", "1000");
  double rate = 0;
  try {
    std::size_t used = 0;
    rate = std::stod(rateText, &used);
    if (used != rateText.size()) rate = 0;
  } catch (const std::exception&) {
    rate = 0;
  }
  if (!(rate > 0) || rate > 1e6) {
    return Outcome::failure("ec.rate \"" + rateText + "\" is not a rate in Hz (above 0, at most 1000000)");
  }
  ExecutionTarget& target = *this;  // private base: convert here, not inside make_unique
  context_ = std::make_unique<ExecutionContext>(*kind, rate, target);
  context_->start();
  return Outcome::success();
}

Outcome RTObject_impl::startStandalone() {
  if (!initialize()) return Outcome::failure("initialisation failed: " + getLastError());
  if (Outcome started = startContext(); !started.ok) return started;
  if (activate_component() != RTC::RTC_OK) return Outcome::failure("activation failed: " + getLastError());
  return Outcome::success();
}

void RTObject_impl::finalize() {
  {
    // First of all: an activation that is building ports right now fails at its next port, so
    // the context stops soon instead of after the whole activation.
    MutexLock lock(portsMutex_);
    refusingPorts_ = true;
  }
  if (context_) {
    if (state_.load() == RTC::ACTIVE_STATE) request(Transition::Deactivate);
    context_->stop();
  }
  std::string reason;
  if (!guarded(
          "onFinalize", [this] { return onFinalize(); }, reason)) {
    logLine(instanceName_ + ": " + reason);
  }
  withdrawAllPorts();
}

namespace {

// Runs one callback, turning an error result or an exception into `reason`. A template, so that
// the per-cycle callbacks are called directly, without a std::function in between.
template <class Callback>
bool guardedCall(const char* name, const Callback& callback, std::string& reason) {
  try {
    const ReturnCode_t rc = callback();
    if (rc == RTC::RTC_OK) return true;
    reason = std::string(name) + " returned " + toString(rc);
  } catch (const std::exception& e) {
    reason = std::string(name) + " threw " + e.what();
  } catch (const CORBA::Exception& e) {
    reason = std::string(name) + " threw CORBA::" + e._name();
  } catch (...) {
    reason = std::string(name) + " threw an unknown exception";
  }
  return false;
}

}  // namespace

// ---- execution context side ---------------------------------------------------------------------

void RTObject_impl::contextStarted() {
  std::string reason;
  if (!guarded(
          "onStartup", [this] { return onStartup(kContextId); }, reason))
    enterError(reason);
}

void RTObject_impl::contextStopped() {
  std::string reason;
  if (!guarded(
          "onShutdown", [this] { return onShutdown(kContextId); }, reason)) {
    logLine(instanceName_ + ": " + reason);
  }
}

const RTObject_impl::HookList* RTObject_impl::currentCycleHooks() {
  // Most cycles of a running component find the list unchanged: one load, no lock, no count taken.
  if (hooksVersion_.load(std::memory_order_acquire) != cycleHooksVersion_) {
    MutexLock lock(hooksMutex_);
    cycleHooks_ = hooks_;
    cycleHooksVersion_ = hooksVersion_.load(std::memory_order_relaxed);
  }
  return cycleHooks_.get();
}

void RTObject_impl::runCycle() {
  std::string reason;
  switch (state_.load()) {
    case RTC::ACTIVE_STATE: {
      if (const HookList* hooks = currentCycleHooks()) {
        for (const auto& hook : *hooks) hook.second();
      }
      const std::int64_t begin = steadyNowNs();
      const bool executed = guardedCall(
          "onExecute", [this] { return onExecute(kContextId); }, reason);
      context_->recordExecuteTime(steadyNowNs() - begin);
      if (!executed) {
        enterError(reason);
        return;
      }
      if (!guardedCall(
              "onStateUpdate", [this] { return onStateUpdate(kContextId); }, reason)) {
        enterError(reason);
      }
      break;
    }
    case RTC::ERROR_STATE:
      // Its result cannot make things worse than ERROR; a failure is not logged every cycle.
      guardedCall(
          "onError", [this] { return onError(kContextId); }, reason);
      break;
    default:
      break;
  }
}

bool RTObject_impl::guarded(const char* name, const std::function<ReturnCode_t()>& callback,
                            std::string& reason) {
  return guardedCall(name, callback, reason);
}

void RTObject_impl::enterError(const std::string& reason) {
  state_ = RTC::ERROR_STATE;
  {
    MutexLock lock(errorMutex_);
    lastError_ = reason;
  }
  logLine(instanceName_ + ": " + reason + "; the component is in ERROR (reset it to recover)");
  std::string ignored;
  guarded(
      "onAborting", [this] { return onAborting(kContextId); }, ignored);
}

ReturnCode_t RTObject_impl::transit(Transition transition) {
  std::string reason;
  const LifeCycleState state = state_.load();
  switch (transition) {
    case Transition::Activate:
      if (state != RTC::INACTIVE_STATE) return RTC::PRECONDITION_NOT_MET;
      if (!guarded(
              "onActivated", [this] { return onActivated(kContextId); }, reason)) {
        enterError(reason + portBoundNote() + activationConfigNote());
        return RTC::RTC_ERROR;
      }
      state_ = RTC::ACTIVE_STATE;
      return RTC::RTC_OK;
    case Transition::Deactivate:
      if (state != RTC::ACTIVE_STATE) return RTC::PRECONDITION_NOT_MET;
      if (!guarded(
              "onDeactivated", [this] { return onDeactivated(kContextId); }, reason)) {
        enterError(reason);
        return RTC::RTC_ERROR;
      }
      state_ = RTC::INACTIVE_STATE;
      return RTC::RTC_OK;
    case Transition::Reset:
      if (state != RTC::ERROR_STATE) return RTC::PRECONDITION_NOT_MET;
      if (!guarded(
              "onReset", [this] { return onReset(kContextId); }, reason)) {
        MutexLock lock(errorMutex_);
        lastError_ = reason;
        logLine(instanceName_ + ": " + reason + "; the component stays in ERROR");
        return RTC::RTC_ERROR;
      }
      {
        MutexLock lock(errorMutex_);
        lastError_.clear();
      }
      state_ = RTC::INACTIVE_STATE;
      return RTC::RTC_OK;
  }
  return RTC::BAD_PARAMETER;
}

std::chrono::milliseconds RTObject_impl::commandTimeout() const {
  std::int32_t ms = 2000;
  stringToLong(ms, properties_.getProperty("ec.command_timeout_ms", "2000").c_str());
  return std::chrono::milliseconds(ms > 0 ? ms : 2000);
}

ReturnCode_t RTObject_impl::request(Transition transition) {
  if (!context_) return transit(transition);
  const auto result =
      context_->call<ReturnCode_t>([this, transition] { return transit(transition); }, commandTimeout());
  return result ? *result : RTC::RTC_ERROR;
}

ReturnCode_t RTObject_impl::activate_component() { return request(Transition::Activate); }
ReturnCode_t RTObject_impl::deactivate_component() { return request(Transition::Deactivate); }
ReturnCode_t RTObject_impl::reset_component() { return request(Transition::Reset); }

}  // namespace RTC
