#pragma once

#include "idl/MyDataType.h"
#include "port/InPort.h"
#include "port/OutPort.h"
#include "port/RingBuffer.h"

namespace RTC {

class RTObject_impl;

// Publishes a typed port of an odometry or velocity record as a port object of `component`: adds the property
// "port.dataport.<name>.tcp_any" (empty when absent, an existing value left as it is) and hands the
// port object to the component's port registry, which owns it from then on. The port objects and
// their transport are compiled once, into the port library, for the records they carry, so a
// component's build never sees the ORB's call machinery or the transport's headers.
void registerDataInPort(RTObject_impl& component, const char* name,
                        InPort<TimedOdometry, RingBuffer>& inport);
void registerDataOutPort(RTObject_impl& component, const char* name,
                         OutPort<TimedOdometry, RingBuffer>& outport);
void registerDataInPort(RTObject_impl& component, const char* name,
                        InPort<TimedVelocity, RingBuffer>& inport);
void registerDataOutPort(RTObject_impl& component, const char* name,
                         OutPort<TimedVelocity, RingBuffer>& outport);

}  // namespace RTC
