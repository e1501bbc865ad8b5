#pragma once

#include <chrono>
#include <string>

#include "RTObject.hh"
#include "support/Process.h"

namespace vantrel_test {

std::string corbaloc(int port, const std::string& instance);

// Resolves the component at corbaloc::127.0.0.1:PORT/INSTANCE once its process serves it; nil when
// it did not within `timeout` or the process ended. Uses the test binary's ORB.
RTC::RTObject_ptr waitForComponent(int port, const std::string& instance, Process& process,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The port of `component` whose profile name ends in "." + name; nil when none.
RTC::Port_ptr findPort(RTC::RTObject_ptr component, const std::string& name);

}  // namespace vantrel_test
