/*
 * Turns addresses into component and port references, and finds the components of a naming service
 * or of a process. An address is parsed, then resolved through the ORB or the naming service, and
 * the resulting reference goes through fromReference, which makes the first call on it and fills
 * in a Component. Ports are read from such a Component and inherit its call site and display name,
 * so later messages name what the user wrote. The naming root is fetched on first need and kept
 * for the life of the Resolver.
 */
#include "tools/client/Resolver.h"

#include "middleware/manager/OrbOptions.h"
#include "tools/client/TlsProbe.h"

#include "middleware/base/NVUtil.h"
#include "tools/client/Address.h"
#include "tools/client/DirectoryClient.h"

namespace vantrel::tools {
namespace {

// An empty list gives "none", so the message in port() stays readable for a component without
// ports.
std::string joinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
  return text.empty() ? "none" : text;
}

// Cuts after the last dot: "Vantrel0.OdometryIn" gives "OdometryIn", and a name without a dot is
// returned whole.
std::string shortPortName(const std::string& fullName) {
  const auto dot = fullName.rfind('.');
  return dot == std::string::npos ? fullName : fullName.substr(dot + 1);
}

}  // namespace

// Makes no remote call; it only prepares the site that error messages name. The 10 is the length
// of "corbaloc::", so "corbaloc::robot1:2809/NameService" has its slash at 21 and yields the 11
// characters "robot1:2809". Any other URI form is shown as it was given.
Resolver::Resolver(ClientOrb& orb, std::string naming) : orb_(orb), naming_(std::move(naming)) {
  if (!naming_.empty()) {
    const std::string uri = namingServiceUri(naming_);
    namingSite_.hostPort = uri.rfind("corbaloc::", 0) == 0 ? uri.substr(10, uri.find('/', 10) - 10) : naming_;
    namingSite_.component = "NameService";
  }
}

CosNaming::NamingContextExt_ptr Resolver::namingRoot() {
  if (naming_.empty()) {
    throw ToolError(
        "naming-service paths need --naming HOST:PORT (or MWCTL_NAMING); "
        "otherwise write HOST:PORT/NAME");
  }
  // The root is cached without a lock. The parallel workers of collectComponents stay clear of it,
  // because fromReference does not use the naming root.
  if (CORBA::is_nil(namingRoot_)) {
    CORBA::Object_var object = remote(namingSite_, timeoutMs(), [&] {
      return orb_.orb()->string_to_object(namingServiceUri(naming_).c_str());
    });
    // The unchecked narrow skips the remote type check, so a wrong object shows up at the first
    // naming call.
    namingRoot_ = CosNaming::NamingContextExt::_unchecked_narrow(object.in());
  }
  return namingRoot_.in();
}

// Walks two levels: the host contexts of the root, then the component bindings in each of them.
// Bindings of other kinds are passed over, and the result keeps the order in which the service
// lists them.
std::vector<NamedComponent> Resolver::listNamingService() {
  CosNaming::NamingContextExt_ptr root = namingRoot();
  std::vector<NamedComponent> found;
  // The whole walk is one guarded block, so a failure in any step is reported against the naming
  // service and no partial list is returned.
  remote(namingSite_, timeoutMs(), [&] {
    CosNaming::BindingList_var hosts;
    CosNaming::BindingIterator_var rest;
    root->list(100000, hosts.out(), rest.out());
    // An iterator lives in the naming service until it is destroyed, so it is released at once.
    if (!CORBA::is_nil(rest)) rest->destroy();
    for (CORBA::ULong i = 0; i < hosts->length(); ++i) {
      const CosNaming::Binding& host = hosts[i];
      if (host.binding_type != CosNaming::ncontext ||
          std::string(host.binding_name[0].kind.in()) != "host_cxt")
        continue;
      CORBA::Object_var object = root->resolve(host.binding_name);
      CosNaming::NamingContext_var context = CosNaming::NamingContext::_unchecked_narrow(object.in());
      CosNaming::BindingList_var entries;
      CosNaming::BindingIterator_var more;
      context->list(100000, entries.out(), more.out());
      if (!CORBA::is_nil(more)) more->destroy();
      for (CORBA::ULong j = 0; j < entries->length(); ++j) {
        const CosNaming::Binding& entry = entries[j];
        if (entry.binding_type != CosNaming::nobject || std::string(entry.binding_name[0].kind.in()) != "rtc")
          continue;
        NamedComponent named;
        named.host = host.binding_name[0].id.in();
        named.instance = entry.binding_name[0].id.in();
        // The escaping lets this path be typed back in: to_name in resolveNamingPath takes a plain
        // dot as the start of the kind.
        named.path = escapeNameId(named.host) + "/" + escapeNameId(named.instance);
        named.ref = context->resolve(entry.binding_name);
        found.push_back(std::move(named));
      }
    }
  });
  return found;
}

// The caller owns the returned reference. `instance` is left untouched when the path does not show
// it, and fromReference then asks the profile.
CORBA::Object_ptr Resolver::resolveNamingPath(const std::string& path, std::string& instance) {
  CosNaming::NamingContextExt_ptr root = namingRoot();
  CosNaming::Name_var name;
  try {
    // Parsing is itself a call to the naming service, so a malformed path and an unreachable
    // service need separate messages.
    name = root->to_name(path.c_str());
  } catch (const CosNaming::NamingContext::InvalidName&) {
    throw ToolError("\"" + path + "\" is neither HOST:PORT/NAME nor a naming path");
  } catch (const CORBA::Exception& e) {
    throw ToolError(describeFailure(e, namingSite_, timeoutMs()));
  }
  if (name->length() == 1) {
    // NAME alone: whichever host bound it, as long as only one did.
    std::vector<NamedComponent> matches;
    for (auto& entry : listNamingService()) {
      if (entry.instance == name[0].id.in()) matches.push_back(std::move(entry));
    }
    if (matches.empty()) throw ToolError("no component " + path + " in the naming service at " + naming_);
    if (matches.size() > 1) {
      std::vector<std::string> paths;
      for (const auto& m : matches) paths.push_back(m.path);
      throw ToolError(path + " is bound under several hosts (" + joinNames(paths) + "); write HOST/" + path);
    }
    instance = matches.front().instance;
    // `matches` releases its references on return, so the caller gets a duplicate of its own.
    return CORBA::Object::_duplicate(matches.front().ref.in());
  }
  if (name->length() == 2) {
    // Kinds the user left out are filled in: "robot1/Vantrel0" is looked up as
    // robot1.host_cxt/Vantrel0.rtc. Kinds that were written stay, and a last kind other than rtc
    // leaves `instance` empty.
    if (std::string(name[0].kind.in()).empty()) name[0].kind = "host_cxt";
    if (std::string(name[1].kind.in()).empty()) name[1].kind = "rtc";
    if (std::string(name[1].kind.in()) == "rtc") instance = name[1].id.in();
  }
  // The specific naming exceptions must be caught before CORBA::Exception, which is their base
  // class and would hide them.
  try {
    return root->resolve(name.in());
  } catch (const CosNaming::NamingContext::NotFound&) {
    throw ToolError("no component " + path + " in the naming service at " + naming_);
  } catch (const CosNaming::NamingContext::CannotProceed&) {
    throw ToolError("the naming service at " + naming_ + " cannot resolve " + path);
  } catch (const CosNaming::NamingContext::InvalidName&) {
    throw ToolError("\"" + path + "\" is not a valid naming path");
  } catch (const CORBA::Exception& e) {
    throw ToolError(describeFailure(e, namingSite_, timeoutMs()));
  }
}

// The nil test comes first because the later steps use the reference. The TLS test comes before
// the first call, so the user reads which options to give instead of a failed connection.
Component Resolver::fromReference(CORBA::Object_ptr object, const CallSite& site, const std::string& display,
                                  const std::string& instance) {
  Component c;
  c.ref = RTC::RTObject::_unchecked_narrow(object);
  c.site = site;
  c.display = display;
  if (CORBA::is_nil(c.ref)) throw ToolError("\"" + display + "\" refers to no object");
  if (!RTC::tlsConfigured() && offersOnlyTls(object)) {
    throw ToolError(display +
                    " is on a TLS endpoint (giop:ssl:): give mwctl --ssl-ca CA.pem --ssl-cert-key MINE.pem");
  }
  // This call proves that the component answers, and its result is the state that port() later
  // uses in its message.
  c.state = remote(site, timeoutMs(), [&] { return c.ref->get_state(); });
  c.instance = instance;
  // The extra round trip is made only when the address did not show the name.
  if (c.instance.empty()) {
    RTC::ComponentProfile_var profile =
        remote(site, timeoutMs(), [&] { return c.ref->get_component_profile(); });
    c.instance = profile->instance_name.in();
  }
  // Later calls through this Component then name it in their messages, even when the caller passed
  // a site without a component.
  if (c.site.component.empty()) c.site.component = c.instance;
  return c;
}

Component Resolver::component(const std::string& text) {
  const ComponentAddress address = parseComponentAddress(text);
  if (address.kind == ComponentAddress::Kind::Naming) {
    std::string instance;
    CORBA::Object_var object = resolveNamingPath(address.name, instance);
    // Where the naming service points is only known to the ORB; name the path in messages.
    return fromReference(object.in(), CallSite{address.name, ""}, text, instance);
  }
  // When the address has no HOST:PORT part, the user's own text stands in for it in messages.
  CallSite site{address.hostPort.empty() ? text : address.hostPort, address.name};
  CORBA::Object_var object =
      remote(site, timeoutMs(), [&] { return orb_.orb()->string_to_object(address.uri.c_str()); });
  // A corbaloc's object key is the instance name: the manager publishes each component under it.
  return fromReference(object.in(), site, text, address.name);
}

// One call fetches the list and one more goes to each port, in turn: five ports cost six calls.
std::vector<Port> Resolver::ports(const Component& component) {
  RTC::PortList_var list = remote(component.site, timeoutMs(), [&] { return component.ref->get_ports(); });
  std::vector<Port> ports;
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    RTC::PortProfile_var profile =
        remote(component.site, timeoutMs(), [&] { return list[i]->get_port_profile(); });
    Port port;
    // The list releases its references when this method returns, so the Port takes a duplicate.
    port.ref = RTC::Port::_duplicate(list[i].in());
    port.site = component.site;
    port.fullName = profile->name.in();
    port.name = shortPortName(port.fullName);
    port.type = NVUtil::toString(profile->properties, "port.port_type");
    port.display = component.display + "." + port.name;
    ports.push_back(std::move(port));
  }
  return ports;
}

Port Resolver::port(const Component& component, const std::string& name) {
  std::vector<Port> all = ports(component);
  std::vector<std::string> names;
  for (auto& port : all) {
    // Both the short and the full name match. Names of the ports passed on the way are gathered
    // for the error message.
    if (port.name == name || port.fullName == name) return std::move(port);
    names.push_back(port.name);
  }
  std::string reason =
      "no port " + name + " on " + component.instance + " (its ports: " + joinNames(names) + ")";
  // The state is the one read when the component was resolved; it is not asked again. States other
  // than ACTIVE and ERROR are reported as INACTIVE.
  if (component.state != RTC::ACTIVE_STATE) {
    reason += "; it is " + std::string(component.state == RTC::ERROR_STATE ? "in ERROR" : "INACTIVE") +
              ", and some components make ports on activation";
  }
  throw ToolError(reason);
}

Port Resolver::port(const std::string& portAddress) {
  const PortAddress address = splitPortAddress(portAddress);
  return port(component(address.component), address.port);
}

std::vector<Component> Resolver::probe(const std::string& hostPort, const std::vector<std::string>& types,
                                       const std::string& scheme) {
  std::vector<Component> found;
  // When a directory answers, `types` is not used, and an empty directory gives an empty result
  // without any search by name.
  if (const auto listing = readDirectory(*this, hostPort, scheme)) {
    for (const auto& entry : listing->components) {
      found.push_back(fromReference(entry.ref.in(), CallSite{hostPort, entry.instance},
                                    hostPort + "/" + entry.instance, entry.instance));
    }
    return found;
  }
  // A process without a directory: ask for the names its component types give.
  const CallSite site{hostPort, ""};
  for (const auto& type : types) {
    // Numbers are tried from 0 upwards: if Vantrel0 and Vantrel1 exist and Vantrel2 does not, two
    // are found and the next type starts. The search relies on numbers without gaps.
    for (int n = 0;; ++n) {
      const std::string instance = type + std::to_string(n);
      CORBA::Object_var object = remote(site, timeoutMs(), [&] {
        return orb_.orb()->string_to_object((scheme + hostPort + "/" + instance).c_str());
      });
      RTC::RTObject_var ref = RTC::RTObject::_unchecked_narrow(object.in());
      try {
        // Called directly and not through remote(), because OBJECT_NOT_EXIST is an expected answer
        // here and has to be told apart from a real failure.
        ref->get_state();
      } catch (const CORBA::OBJECT_NOT_EXIST&) {
        break;  // the first free number ends the type
      } catch (const CORBA::Exception& e) {
        // Any other failure ends the whole probe, so a process that stops answering does not cost
        // one timeout per type.
        throw ToolError(describeFailure(e, site, timeoutMs()));
      }
      found.push_back(
          fromReference(object.in(), CallSite{hostPort, instance}, hostPort + "/" + instance, instance));
    }
  }
  return found;
}

}  // namespace vantrel::tools
