#pragma once

#include <string>
#include <vector>

#include <omniORB4/CORBA.h>
#include <omniORB4/Naming.hh>

#include "Port.hh"
#include "RTObject.hh"
#include "tools/client/ClientOrb.h"
#include "tools/client/ToolError.h"

namespace vantrel::tools {

// A component that answered.
struct Component {
  RTC::RTObject_var ref;
  CallSite site;
  std::string display;  // how output names it: "127.0.0.1:2810/Vantrel0" or the naming path
  std::string instance;
  RTC::LifeCycleState state = RTC::CREATED_STATE;
};

// A port of a component.
struct Port {
  RTC::Port_var ref;
  CallSite site;
  std::string name;      // "OdometryIn"
  std::string fullName;  // "Vantrel0.OdometryIn"
  std::string type;      // "DataInPort", "DataOutPort" or ""
  std::string display;   // "<component display>.OdometryIn"
};

// An entry of the naming service: [HOST.host_cxt, INSTANCE.rtc].
struct NamedComponent {
  std::string path;  // "HOST/INSTANCE", each id escaped as string names need ("robot1\.lan/Vantrel0")
  std::string host;  // the ids as bound
  std::string instance;
  CORBA::Object_var ref;
};

// Turns what the user wrote into references that answered, with one-line reasons when they do not.
// Every remote call is bounded by the ORB's timeout.
class Resolver {
 public:
  // `naming`: HOST:PORT or corbaloc of the naming service; empty when none was given.
  Resolver(ClientOrb& orb, std::string naming);

  // Resolves and asks the component for its state (so a wrong address fails here, not later).
  Component component(const std::string& address);
  // The port `name` of the component; ToolError naming the ports it has when there is none.
  Port port(const Component& component, const std::string& name);
  // COMP.PORT in one go.
  Port port(const std::string& portAddress);
  // Every port of the component with its profile.
  std::vector<Port> ports(const Component& component);

  // The components of the process at HOST:PORT, as its directory lists them; a process that serves
  // no directory is searched for TYPE0, TYPE1, ... of each of `types`.
  // `scheme` "corbaloc:ssliop:" searches a TLS endpoint.
  std::vector<Component> probe(const std::string& hostPort, const std::vector<std::string>& types,
                               const std::string& scheme = "corbaloc::");
  // Every [HOST.host_cxt, INSTANCE.rtc] binding of the naming service.
  std::vector<NamedComponent> listNamingService();

  // A component from a reference found elsewhere (the naming service), checked the same way.
  // `instance` is its instance name when the address shows it; otherwise its profile is asked.
  Component fromReference(CORBA::Object_ptr object, const CallSite& site, const std::string& display,
                          const std::string& instance = "");

  bool hasNamingService() const { return !naming_.empty(); }
  int timeoutMs() const { return orb_.timeoutMs(); }
  ClientOrb& orb() { return orb_; }

 private:
  CosNaming::NamingContextExt_ptr namingRoot();  // lent
  // `instance` gets the component's instance name when the path shows it.
  CORBA::Object_ptr resolveNamingPath(const std::string& path, std::string& instance);

  ClientOrb& orb_;
  std::string naming_;
  CallSite namingSite_;
  CosNaming::NamingContextExt_var namingRoot_;
};

}  // namespace vantrel::tools
