#pragma once

#include <string>

#include "middleware/component/RTObject.h"
#include "port/DataInPort.h"
#include "port/DataOutPort.h"

namespace RTC {

// Publishes a typed port as a port object of `component`: adds the property
// "port.dataport.<name>.tcp_any" (empty when absent, an existing value left as it is) and hands the
// port object to the component's port registry, which owns it from then on.
template <class T>
void registerDataInPort(RTObject_impl& component, const char* name, InPort<T, RingBuffer>& inport) {
  (void)component.getProperties()["port.dataport." + std::string(name) + ".tcp_any"];
  component.registerPort(new DataInPort(name, inport, component.portOwnerName()));
}

template <class T>
void registerDataOutPort(RTObject_impl& component, const char* name, OutPort<T, RingBuffer>& outport) {
  (void)component.getProperties()["port.dataport." + std::string(name) + ".tcp_any"];
  component.registerPort(new DataOutPort(name, outport, component.portOwnerName()));
}

}  // namespace RTC
