// The component's remote face: the RTObject operations that peers and tools call.
#include "middleware/component/RTObject.h"

#include "middleware/component/ExecutionContext.h"
#include "middleware/port/PortRegistry.h"

#include "middleware/base/NVUtil.h"
#include "middleware/base/StringUtil.h"
#include "middleware/manager/Manager.h"
#include "middleware/orb/ServantBoundary.h"
#include "middleware/port/PortBase.h"
#include "middleware/tap/PortTapService.h"

namespace RTC {

// The lock is held from the null test to the return, so two first callers at once still end up
// with one service, and shutdownTaps(), which takes the same mutex to swap the pointer out, cannot
// remove it in between.
RTC::PortTap_ptr RTObject_impl::get_port_tap() try {
  MutexLock lock(tapMutex_);
  if (!tapService_) {
    // The limits are the atomics' values at the first call. Without a manager, budget keeps
    // whatever TapLimits starts with.
    TapLimits limits;
    limits.perPort = maxTapsPerPort_.load();
    limits.perComponent = maxTapsPerComponent_.load();
    if (manager_ != nullptr) limits.budget = manager_->tapBudget();
    limits.component = instanceName_;
    // The service finds ports by calling back into findTapPoint(), which takes portsMutex_ for
    // each lookup. The closure holds a bare `this`, so the service has to be shut down before the
    // component's ports go.
    tapService_ = std::make_unique<PortTapService>(
        [this](const std::string& name) { return findTapPoint(name); }, std::move(limits));
  }
  return tapService_->reference();
} catch (...) {
  // A function try block destroys the body's locals before its handler runs, so tapMutex_ is
  // already free here.
  return servantFailure<RTC::PortTap_ptr>("RTObject::get_port_tap");
}

// ---- RTC::RTObject ------------------------------------------------------------------------------

RTC::ComponentProfile* RTObject_impl::get_component_profile() try {
  // The property tree changes only in the context's thread (configuration, port registration):
  // copy it there as plain strings. CORBA values are built here, in the caller's thread, because an
  // any shares its buffer between copies and must not be released by another thread meanwhile.
  using Leaves = std::vector<std::pair<std::string, std::string>>;
  std::optional<Leaves> leaves;
  if (context_) {
    leaves = context_->call<Leaves>([this] { return properties_.leaves(); }, commandTimeout());
  }
  // An empty optional means no answer came within commandTimeout(). An empty list of leaves would
  // still be an answer and yields a profile.
  if (!leaves) throw CORBA::TIMEOUT();
  // A key that is not among the leaves gives "", so a component without a "vendor" property
  // reports an empty vendor.
  auto lookup = [&leaves](const char* key) {
    for (const auto& leaf : *leaves) {
      if (leaf.first == key) return leaf.second;
    }
    return std::string();
  };
  auto* profile = new RTC::ComponentProfile;
  profile->instance_name = instanceName_.c_str();
  profile->type_name = typeName_.c_str();
  profile->description = lookup("description").c_str();
  profile->version = lookup("version").c_str();
  profile->vendor = lookup("vendor").c_str();
  profile->category = lookup("category").c_str();
  // The full list goes out too, including the keys already copied to fields: a "vendor" leaf
  // appears both as profile->vendor and in profile->properties.
  for (const auto& leaf : *leaves) {
    NVUtil::appendString(profile->properties, leaf.first.c_str(), leaf.second.c_str());
  }
  return profile;
} catch (...) {
  return servantFailure<RTC::ComponentProfile*>("RTObject::get_component_profile");
}

RTC::PortList* RTObject_impl::get_ports() try {
  auto* list = new RTC::PortList;
  MutexLock lock(portsMutex_);
  // Length and elements are taken under one lock; a port registered or withdrawn between them
  // would leave an empty slot or an index past the end.
  list->length(static_cast<CORBA::ULong>(ports_->size()));
  CORBA::ULong i = 0;
  // The sequence releases its elements when it is freed, so each one needs a reference of its own.
  for (const auto& port : *ports_) (*list)[i++] = RTC::Port::_duplicate(port->getPortRef());
  return list;
} catch (...) {
  return servantFailure<RTC::PortList*>("RTObject::get_ports");
}

// A plain atomic read that does not queue for the context, so it answers even during a long
// callback.
RTC::LifeCycleState RTObject_impl::get_state() try { return state_.load(); } catch (...) {
  return servantFailure<RTC::LifeCycleState>("RTObject::get_state");
}

// getLastError() returns a temporary string, gone at the end of the statement; the caller gets a
// CORBA copy that the ORB can free.
char* RTObject_impl::get_last_error() try { return CORBA::string_dup(getLastError().c_str()); } catch (...) {
  return servantFailure<char*>("RTObject::get_last_error");
}

// This and the next two operations differ only in the transition handed to request().
RTC::ReturnCode_t RTObject_impl::activate() try { return request(Transition::Activate); } catch (...) {
  return servantFailure<RTC::ReturnCode_t>("RTObject::activate");
}
RTC::ReturnCode_t RTObject_impl::deactivate() try { return request(Transition::Deactivate); } catch (...) {
  return servantFailure<RTC::ReturnCode_t>("RTObject::deactivate");
}
RTC::ReturnCode_t RTObject_impl::reset() try { return request(Transition::Reset); } catch (...) {
  return servantFailure<RTC::ReturnCode_t>("RTObject::reset");
}

// `read` selects which ConfigAdmin view is listed, so both configuration getters share the
// threading and timeout handling.
SDOPackage::NVList* RTObject_impl::configurationList(
    std::vector<std::pair<std::string, std::string>> (ConfigAdmin::*read)() const) {
  using Values = std::vector<std::pair<std::string, std::string>>;
  // Read in the context's thread: the bound variables change only there.
  auto values =
      context_ ? context_->call<Values>([this, read] { return (configAdmin_.*read)(); }, commandTimeout())
               : std::optional<Values>((configAdmin_.*read)());
  // Only the context call can leave this empty; without a context the values are read directly in
  // the caller's thread.
  if (!values) throw CORBA::TIMEOUT();
  auto* list = new SDOPackage::NVList;
  for (const auto& entry : *values) NVUtil::appendString(*list, entry.first.c_str(), entry.second.c_str());
  return list;
}

SDOPackage::NVList* RTObject_impl::get_configuration() try {
  return configurationList(&ConfigAdmin::currentValues);
} catch (...) {
  return servantFailure<SDOPackage::NVList*>("RTObject::get_configuration");
}

SDOPackage::NVList* RTObject_impl::get_configuration_in_force() try {
  return configurationList(&ConfigAdmin::valuesInForce);
} catch (...) {
  return servantFailure<SDOPackage::NVList*>("RTObject::get_configuration_in_force");
}

SDOPackage::NVList* RTObject_impl::get_parameter_descriptions() try {
  // Set before the component became reachable and never changed since: read here without a lock.
  auto* list = new SDOPackage::NVList;
  for (const auto& [key, value] : parameterDescriptions_.leaves()) {
    NVUtil::appendString(*list, key.c_str(), value.c_str());
  }
  return list;
} catch (...) {
  return servantFailure<SDOPackage::NVList*>("RTObject::get_parameter_descriptions");
}

namespace {

// What a refusal quotes back of the caller's name or text: all of it unless it is longer than any
// value may be, so that the exception's reply is never larger than a profile.
std::string echoedValue(const std::string& text) { return echoed(text, ConfigAdmin::kMaxValueLength); }

}  // namespace

void RTObject_impl::set_configuration(const char* name, const char* value) try {
  // A null name or value becomes "", so setValue() judges it like any other text.
  const std::string key = name != nullptr ? name : "";
  const std::string text = value != nullptr ? value : "";
  // Two levels of outcome: an empty optional means no answer in time, while a result with ok false
  // means the administrator refused the value and gave a reason. Both reach the caller as
  // InvalidConfiguration.
  std::optional<ConfigResult> result;
  if (context_) {
    // Key and text are captured by value, so the closure refers to nothing in this stack frame.
    result = context_->call<ConfigResult>([this, key, text] { return configAdmin_.setValue(key, text); },
                                          commandTimeout());
  } else {
    result = configAdmin_.setValue(key, text);
  }
  if (!result) {
    throw RTC::InvalidConfiguration(echoedValue(key).c_str(), echoedValue(text).c_str(),
                                    "the component did not apply the value in time");
  }
  if (!result->ok) {
    throw RTC::InvalidConfiguration(echoedValue(key).c_str(), echoedValue(text).c_str(),
                                    result->reason.c_str());
  }
} catch (...) {
  return servantFailure<void>("RTObject::set_configuration");
}

RTC::ExecutionContextProfile* RTObject_impl::get_execution_context() try {
  auto* profile = new RTC::ExecutionContextProfile;
  profile->kind = context_ ? toString(context_->kind()) : "none";
  profile->rate = context_ ? context_->rate() : 0.0;
  return profile;
} catch (...) {
  return servantFailure<RTC::ExecutionContextProfile*>("RTObject::get_execution_context");
}

RTC::ReturnCode_t RTObject_impl::set_rate(CORBA::Double rate) try {
  // Unlike set_configuration(), there is no direct path here: without a context there is no rate
  // to change.
  if (!context_) return RTC::PRECONDITION_NOT_MET;
  const auto result = context_->call<ReturnCode_t>(
      [this, rate] {
        // A refused rate returns before the property is written or onRateChanged runs, so
        // "ec.rate" keeps its former value.
        if (!context_->setRate(rate)) return RTC::BAD_PARAMETER;
        // Written in the context's thread, where get_component_profile() copies the properties.
        // std::to_string keeps six decimals: a rate of 0.5 is stored as "0.500000".
        properties_.setProperty("ec.rate", std::to_string(rate));
        std::string reason;
        if (!guarded(
                "onRateChanged", [this] { return onRateChanged(kContextId); }, reason)) {
          // A failed callback moves the component to ERROR, but the new rate and the property stay
          // as set.
          enterError(reason);
          return RTC::RTC_ERROR;
        }
        return RTC::RTC_OK;
      },
      commandTimeout());
  // No answer in time gives RTC_ERROR, the same code as a failed onRateChanged.
  return result ? *result : RTC::RTC_ERROR;
} catch (...) {
  return servantFailure<RTC::ReturnCode_t>("RTObject::set_rate");
}

RTC::ComponentStats* RTObject_impl::get_statistics() try {
  // The snapshot is copied to the heap because the ORB frees what a servant returns.
  return new RTC::ComponentStats(getStatistics());
} catch (...) {
  return servantFailure<RTC::ComponentStats*>("RTObject::get_statistics");
}

void RTObject_impl::exit() try {
  // Only passes the request to the manager; finalize() is not called from here, and a component
  // hosted without a manager ignores the call.
  if (manager_ != nullptr) manager_->requestShutdown();
} catch (...) {
  return servantFailure<void>("RTObject::exit");
}

}  // namespace RTC
