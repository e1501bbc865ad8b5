/*
 * Serves the remote calls on a component, in the calling thread. Work that touches the property
 * tree, the configuration or the rate is handed as a lambda to the execution context's thread
 * through context_->call(), bounded by commandTimeout(). The call gives back an optional, and each
 * method turns an empty one into its own failure: a CORBA::TIMEOUT, an InvalidConfiguration or an
 * error code. Ports and the tap service are instead reached directly under their own mutexes.
 * Objects and strings returned by pointer are freshly allocated and belong to the caller, as the
 * CORBA mapping requires.
 */
#include "middleware/RTObject.h"

#include "middleware/Manager.h"
#include "middleware/NVUtil.h"
#include "middleware/PortBase.h"
#include "middleware/PortTapService.h"

namespace RTC {

// The service is made on the first call and reused afterwards; tapMutex_ keeps two simultaneous
// first callers from each making one. Its lambda captures this, so it must not be run once the
// component is gone.
RTC::PortTap_ptr RTObject_impl::get_port_tap() {
  std::lock_guard<std::mutex> lock(tapMutex_);
  if (!tapService_) {
    tapService_ =
        std::make_unique<PortTapService>([this](const std::string& name) { return findTapPoint(name); });
  }
  return tapService_->reference();
}

// ---- RTC::RTObject ------------------------------------------------------------------------------

RTC::ComponentProfile* RTObject_impl::get_component_profile() {
  // The property tree changes only in the context's thread (configuration, port registration):
  // copy it there as plain strings. CORBA values are built here, in the caller's thread, because an
  // any shares its buffer between copies and must not be released by another thread meanwhile.
  using Leaves = std::vector<std::pair<std::string, std::string>>;
  std::optional<Leaves> leaves;
  if (context_) {
    leaves = context_->call<Leaves>([this] { return properties_.leaves(); }, commandTimeout());
  }
  if (!leaves) throw CORBA::TIMEOUT();
  // An absent key gives "" and not an error. The result is a copy whose c_str() lasts until the
  // end of the assignment using it, long enough for the string member to copy the text.
  auto lookup = [&leaves](const char* key) {
    for (const auto& leaf : *leaves) {
      if (leaf.first == key) return leaf.second;
    }
    return std::string();
  };
  // Allocated only after the timeout check, so that throw leaves nothing to free.
  auto* profile = new RTC::ComponentProfile;
  profile->instance_name = instanceName_.c_str();
  profile->type_name = typeName_.c_str();
  profile->description = lookup("description").c_str();
  profile->version = lookup("version").c_str();
  profile->vendor = lookup("vendor").c_str();
  profile->category = lookup("category").c_str();
  // The list carries every leaf, including the four that also have fields of their own above.
  for (const auto& leaf : *leaves) {
    NVUtil::appendString(profile->properties, leaf.first.c_str(), leaf.second.c_str());
  }
  return profile;
}

// The lock spans both the sizing and the filling, so the length matches the ports written. Each
// element needs its own duplicated reference because the sequence releases its elements when it is
// destroyed.
RTC::PortList* RTObject_impl::get_ports() {
  auto* list = new RTC::PortList;
  std::lock_guard<std::mutex> lock(portsMutex_);
  list->length(static_cast<CORBA::ULong>(ports_.size()));
  CORBA::ULong i = 0;
  for (const auto& port : ports_) (*list)[i++] = RTC::Port::_duplicate(port->getPortRef());
  return list;
}

RTC::LifeCycleState RTObject_impl::get_state() { return state_.load(); }

char* RTObject_impl::get_last_error() { return CORBA::string_dup(getLastError().c_str()); }

RTC::ReturnCode_t RTObject_impl::activate() { return request(Transition::Activate); }
RTC::ReturnCode_t RTObject_impl::deactivate() { return request(Transition::Deactivate); }
RTC::ReturnCode_t RTObject_impl::reset() { return request(Transition::Reset); }

// The member pointer selects which ConfigAdmin reader runs, so both getters share the thread
// hand-over. Without a context the read happens right here and always yields a value, which leaves
// the throw below to the context path.
SDOPackage::NVList* RTObject_impl::configurationList(
    std::vector<std::pair<std::string, std::string>> (ConfigAdmin::*read)() const) {
  using Values = std::vector<std::pair<std::string, std::string>>;
  // Read in the context's thread: the bound variables change only there.
  auto values =
      context_ ? context_->call<Values>([this, read] { return (configAdmin_.*read)(); }, commandTimeout())
               : std::optional<Values>((configAdmin_.*read)());
  if (!values) throw CORBA::TIMEOUT();
  auto* list = new SDOPackage::NVList;
  for (const auto& entry : *values) NVUtil::appendString(*list, entry.first.c_str(), entry.second.c_str());
  return list;
}

SDOPackage::NVList* RTObject_impl::get_configuration() {
  return configurationList(&ConfigAdmin::currentValues);
}

SDOPackage::NVList* RTObject_impl::get_configuration_in_force() {
  return configurationList(&ConfigAdmin::valuesInForce);
}

void RTObject_impl::set_configuration(const char* name, const char* value) {
  // Null arguments read as "". The lambda captures these strings by value, so it depends on
  // neither the caller's buffers nor this frame.
  const std::string key = name != nullptr ? name : "";
  const std::string text = value != nullptr ? value : "";
  std::optional<ConfigResult> result;
  if (context_) {
    result = context_->call<ConfigResult>([this, key, text] { return configAdmin_.setValue(key, text); },
                                          commandTimeout());
  } else {
    result = configAdmin_.setValue(key, text);
  }
  // Both failures raise the same exception with the name and value; only the reason text tells a
  // missing answer from a refused value.
  if (!result) {
    throw RTC::InvalidConfiguration(key.c_str(), text.c_str(),
                                    "the component did not apply the value in time");
  }
  if (!result->ok) {
    throw RTC::InvalidConfiguration(key.c_str(), text.c_str(), result->reason.c_str());
  }
}

RTC::ExecutionContextProfile* RTObject_impl::get_execution_context() {
  auto* profile = new RTC::ExecutionContextProfile;
  profile->kind = context_ ? toString(context_->kind()) : "none";
  profile->rate = context_ ? context_->rate() : 0.0;
  return profile;
}

// The steps run in order in the context's thread: a refused rate returns before the property or
// the hook is touched.
RTC::ReturnCode_t RTObject_impl::set_rate(CORBA::Double rate) {
  if (!context_) return RTC::PRECONDITION_NOT_MET;
  const auto result = context_->call<ReturnCode_t>(
      [this, rate] {
        if (!context_->setRate(rate)) return RTC::BAD_PARAMETER;
        // Recorded only once the context has accepted the rate. std::to_string writes six
        // decimals, so 1000 is stored as "1000.000000".
        properties_.setProperty("ec.rate", std::to_string(rate));
        std::string reason;
        if (!guarded(
                "onRateChanged", [this] { return onRateChanged(kContextId); }, reason)) {
          // The new rate and its property stay in place when the hook fails; only the component's
          // state reports the failure.
          enterError(reason);
          return RTC::RTC_ERROR;
        }
        return RTC::RTC_OK;
      },
      commandTimeout());
  // RTC_ERROR therefore means either a failed hook or no answer in time.
  return result ? *result : RTC::RTC_ERROR;
}

RTC::ComponentStats* RTObject_impl::get_statistics() { return new RTC::ComponentStats(getStatistics()); }

void RTObject_impl::exit() {
  if (manager_ != nullptr) manager_->requestShutdown();
}

}  // namespace RTC
