#pragma once

#include <omniORB4/CORBA.h>

#include <string>

namespace RTC {

// Where the objects of a port live, and under which keys.
//
// A port built for a known component gets a POA of its own named after the port, under a POA named
// after the component, both persistent and with ids we choose. Its object keys then depend on
// nothing but the two names, so a port withdrawn and built again, or a process restarted on the
// same endpoint, hands out the same references as before and a peer's old reference works again.
// A port built for no known component (tests, tools) gets a transient POA with a serial name, as
// does a second port of a name the component already has.

struct PortPOA {
  PortableServer::POA_var poa;
  bool stableIds = false;  // objects are activated under fixed ids (activateServant's `role`)
};

// Where a servant is to be activated, lent by the port object that owns the POA. A nil POA means
// "no port object around it" (a test, a tool): the servant then lives in the root POA.
struct ActivationPlace {
  PortableServer::POA_ptr poa = PortableServer::POA::_nil();
  bool stableIds = false;
};

// A new POA for the port `portName` of the component `owner` ("" for none) under `root`, sharing
// root's POA manager. ORB exceptions other than a name clash propagate.
PortPOA createPortPOA(PortableServer::POA_ptr root, const std::string& owner, const std::string& portName);

// Activates `servant` in `poa` and returns its new reference: with stable ids under the id `role`
// (the first free of "role", "role.2", ...), else under an id the POA picks.
CORBA::Object_ptr activateServant(PortableServer::POA_ptr poa, bool stableIds,
                                  PortableServer::Servant servant, const char* role);

}  // namespace RTC
