#pragma once

// A component hosted in the test process itself, with typed in-ports and out-ports published as
// port objects, so a test can connect its ports to those of another process.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "idl/MyDataType.h"
#include "middleware/component/DataFlowComponentBase.h"
#include "middleware/port/PortBase.h"
#include "port/PortRegistration.h"
#include "support/WaitFor.h"

namespace vantrel_test {

class LocalComponent : public RTC::DataFlowComponentBase {
 public:
  using InPortType = RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer>;
  using OutPortType = RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer>;

  // Ports "In0".."In{ins-1}" and "Out0".."Out{outs-1}"; the execution context runs at 1000 Hz so
  // pull connectors into the in-ports fetch.
  LocalComponent(const std::string& name, int ins, int outs) : RTC::DataFlowComponentBase(nullptr) {
    RTC::Properties props;
    props.setProperty("ec.kind", "periodic");
    props.setProperty("ec.rate", "1000");
    setInstance("Local", name, props);
    inValues.resize(static_cast<std::size_t>(ins));
    outValues.resize(static_cast<std::size_t>(outs));
    for (int i = 0; i < ins; ++i) {
      const std::string port = "In" + std::to_string(i);
      inPorts.push_back(
          std::make_unique<InPortType>(port.c_str(), inValues[static_cast<std::size_t>(i)], 64));
      RTC::registerDataInPort(*this, port.c_str(), *inPorts.back());
    }
    for (int i = 0; i < outs; ++i) {
      const std::string port = "Out" + std::to_string(i);
      outPorts.push_back(
          std::make_unique<OutPortType>(port.c_str(), outValues[static_cast<std::size_t>(i)], 8));
      RTC::registerDataOutPort(*this, port.c_str(), *outPorts.back());
    }
    // The kinds and rates a test hands in are valid; a typo shows as a component that never runs.
    static_cast<void>(startStandalone());
  }
  ~LocalComponent() override { finalize(); }

  // The port object named `name` (nil when none); the _var owns the reference, so a temporary
  // releases it at the end of the caller's expression.
  RTC::Port_var port(const std::string& name) {
    RTC::PortList_var list = get_ports();
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      RTC::PortProfile_var profile = list[i]->get_port_profile();
      const std::string full = profile->name.in();
      if (full.size() >= name.size() && full.compare(full.size() - name.size(), name.size(), name) == 0) {
        return RTC::Port::_duplicate(list[i].in());
      }
    }
    return RTC::Port::_nil();
  }

  // Waits up to `timeout` for in-port i to hold an unread sample and takes it.
  bool receive(int i, RTC::TimedOdometry& sample, std::chrono::milliseconds timeout) {
    auto& port = *inPorts[static_cast<std::size_t>(i)];
    if (!waitFor([&] { return port.isNew(); }, timeout, std::chrono::milliseconds(1))) return false;
    sample = port.read();
    return true;
  }

  std::vector<RTC::TimedOdometry> inValues;
  std::vector<RTC::TimedOdometry> outValues;
  std::vector<std::unique_ptr<InPortType>> inPorts;
  std::vector<std::unique_ptr<OutPortType>> outPorts;
};

}  // namespace vantrel_test
