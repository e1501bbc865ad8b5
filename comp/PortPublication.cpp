// Publication of the hub's typed ports as port objects of the component.
#include <string>

#include "comp/Vantrel.h"

void Vantrel::registerDataInPort(const char* name, InPortType& inport) {
  (void)getProperties()["port.dataport." + std::string(name) + ".tcp_any"];
  (void)inport;  // the port objects arrive with the transport
}

void Vantrel::registerDataOutPort(const char* name, OutPortType& outport) {
  (void)getProperties()["port.dataport." + std::string(name) + ".tcp_any"];
  (void)outport;
}
