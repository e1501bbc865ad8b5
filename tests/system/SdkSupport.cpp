/*
 * Drives components through their remote CORBA interfaces for the tests: connecting and state
 * polling turn CORBA exceptions into a plain result, while a profile lookup lets them reach the
 * caller.
 */
#include "system/SdkSupport.h"

#include <unistd.h>

#include <thread>

#include "middleware/base/NVUtil.h"
#include "support/WaitFor.h"

namespace vantrel_test {

bool connectPush(RTC::Port_ptr out, RTC::Port_ptr in, const char* subscription, std::string& reason) {
  if (CORBA::is_nil(out) || CORBA::is_nil(in)) {
    reason = "no such port";
    return false;
  }
  RTC::ConnectorProfile profile;
  profile.name = "sdk";
  profile.connector_id = "";
  profile.ports.length(2);
  // The sequence releases the references it holds when the profile is destroyed, so it gets
  // duplicates and the caller's own stay valid.
  profile.ports[0] = RTC::Port::_duplicate(out);
  profile.ports[1] = RTC::Port::_duplicate(in);
  NVUtil::appendString(profile.properties, "dataport.interface_type", "CORBA_Any");
  NVUtil::appendString(profile.properties, "dataport.dataflow_type", "Push");
  NVUtil::appendString(profile.properties, "dataport.subscription_type", subscription);
  try {
    if (out->connect(profile) == RTC::RTC_OK) return true;
    // connect() updates the profile in place, so a refusal's reason is read from the same
    // properties that carried the request; on success `reason` is left untouched.
    reason = NVUtil::toString(profile.properties, "connect.reason");
  } catch (const CORBA::Exception& e) {
    reason = e._name();
  }
  return false;
}

bool waitForState(RTC::RTObject_ptr component, RTC::LifeCycleState state, std::chrono::milliseconds timeout) {
  return waitFor(
      [&] {
        try {
          return component->get_state() == state;
        } catch (const CORBA::Exception&) {
          return false;  // not serving yet: ask again
        }
      },
      timeout);
}

std::string profileProperty(RTC::RTObject_ptr component, const char* key) {
  RTC::ComponentProfile_var profile = component->get_component_profile();
  return NVUtil::toString(profile->properties, key);
}

std::string processName(pid_t pid) {
  // gethostname may leave a truncated name unterminated; the zeroed last byte, kept out of its
  // reach, ends the string.
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  return std::string(host) + ":" + std::to_string(pid);
}

}  // namespace vantrel_test
