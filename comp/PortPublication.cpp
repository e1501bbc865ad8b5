// Publication of the hub's typed ports as port objects of the component.
#include "comp/Vantrel.h"
#include "port/PortRegistration.h"

void Vantrel::registerDataInPort(const char* name, InPortType& inport) {
  RTC::registerDataInPort(*this, name, inport);
}

void Vantrel::registerDataOutPort(const char* name, OutPortType& outport) {
  RTC::registerDataOutPort(*this, name, outport);
}
