/*
 * Instantiates the registration templates for the odometry and velocity records, so callers of
 * these plain overloads need neither the templates nor their headers.
 */
#include "port/OdometryPorts.h"

#include "port/PortRegistration.h"

namespace RTC {

void registerDataInPort(RTObject_impl& component, const char* name,
                        InPort<TimedOdometry, RingBuffer>& inport) {
  // The explicit template argument rules out this non-template overload; a plain call would prefer
  // it and recurse forever.
  registerDataInPort<TimedOdometry>(component, name, inport);
}

void registerDataOutPort(RTObject_impl& component, const char* name,
                         OutPort<TimedOdometry, RingBuffer>& outport) {
  registerDataOutPort<TimedOdometry>(component, name, outport);
}

void registerDataInPort(RTObject_impl& component, const char* name,
                        InPort<TimedVelocity, RingBuffer>& inport) {
  registerDataInPort<TimedVelocity>(component, name, inport);
}

void registerDataOutPort(RTObject_impl& component, const char* name,
                         OutPort<TimedVelocity, RingBuffer>& outport) {
  // `name` must not be null here either: the template builds a std::string from it.
  registerDataOutPort<TimedVelocity>(component, name, outport);
}

}  // namespace RTC
