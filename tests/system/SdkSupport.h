#pragma once

// What the module and SDK tests share: push connectors between ports of any processes, a
// component's profile properties, and the name by which the manager tells processes apart.

#include <sys/types.h>

#include <chrono>
#include <string>

#include "RTObject.hh"

namespace vantrel_test {

// Connects `out` to `in` with a CORBA_Any push connector of `subscription` ("Flush", "New").
// False with the refusal's reason (or the exception's name) in `reason`.
bool connectPush(RTC::Port_ptr out, RTC::Port_ptr in, const char* subscription, std::string& reason);

// Waits up to `timeout` for the component to report `state`: a component the manager activates on
// start answers calls before its activation is through.
bool waitForState(RTC::RTObject_ptr component, RTC::LifeCycleState state, std::chrono::milliseconds timeout);

// The property `key` of the component's profile; "" when absent.
std::string profileProperty(RTC::RTObject_ptr component, const char* key);

// "HOST:PID" for a process of this host, the form of a component's "manager.process".
std::string processName(pid_t pid);

}  // namespace vantrel_test
