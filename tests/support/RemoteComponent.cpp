/*
 * Reaches a component in another process through the test ORB and looks up its ports by name.
 */
#include "support/RemoteComponent.h"

#include "support/OrbEnvironment.h"
#include "support/WaitFor.h"

namespace vantrel_test {

std::string corbaloc(int port, const std::string& instance) {
  return "corbaloc::127.0.0.1:" + std::to_string(port) + "/" + instance;
}

RTC::RTObject_ptr waitForComponent(int port, const std::string& instance, Process& process,
                                   std::chrono::milliseconds timeout) {
  RTC::RTObject_var component;
  // A process that has ended will not come up: stop asking then.
  waitFor(
      [&] {
        // True only ends the wait; component is still nil, which tells the caller it failed.
        if (!process.running()) return true;
        try {
          CORBA::Object_var object =
              OrbEnvironment::orb()->string_to_object(corbaloc(port, instance).c_str());
          component = RTC::RTObject::_narrow(object.in());
          if (!CORBA::is_nil(component)) {
            // A remote call, so success means that the component really answers.
            component->get_state();
            return true;
          }
        } catch (const CORBA::Exception&) {
          // Not listening yet, or not serving that object yet: ask again.
        }
        // Drops a reference whose get_state() threw, so that a timeout returns nil.
        component = RTC::RTObject::_nil();
        return false;
      },
      timeout, std::chrono::milliseconds(10));
  return component._retn();
}

RTC::Port_ptr findPort(RTC::RTObject_ptr component, const std::string& name) {
  RTC::PortList_var ports = component->get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    RTC::PortProfile_var profile = ports[i]->get_port_profile();
    const std::string full = profile->name.in();
    // For name "in", both "in" and "Comp0.in" match but "Comp0.main" does not, as the dot is
    // compared too. The size check keeps the offset from wrapping below zero.
    if (full == name || (full.size() > name.size() &&
                         full.compare(full.size() - name.size() - 1, std::string::npos, "." + name) == 0)) {
      return RTC::Port::_duplicate(ports[i].in());
    }
  }
  return RTC::Port::_nil();
}

}  // namespace vantrel_test
