// How peers find the components: corbaloc addresses, the naming service and the process directory.
#include "middleware/manager/Manager.h"

#include <omniORB4/Naming.hh>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "middleware/base/Log.h"
#include "middleware/base/StringUtil.h"
#include "middleware/component/RTObject.h"
#include "middleware/manager/ComponentDirectory.h"
#include "middleware/manager/ManagerRecords.h"
#include "middleware/manager/OrbOptions.h"

namespace RTC {

using namespace manager_detail;

namespace {

// [HOST.host_cxt, INSTANCE.rtc]: where a component of this host is bound in the naming service.
CosNaming::Name namingPath(const std::string& instanceName) {
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  CosNaming::Name name;
  name.length(2);
  // A plain char* would be adopted by the string member and freed as a heap string: copy it.
  name[0].id = static_cast<const char*>(host);
  name[0].kind = "host_cxt";
  name[1].id = instanceName.c_str();
  name[1].kind = "rtc";
  return name;
}

int connectTimeoutMs(const Properties& config) {
  std::int32_t ms = 0;
  if (!stringToLong(ms, config.getProperty("orb.connect_timeout_ms", "1000").c_str()) || ms <= 0) ms = 1000;
  return ms;
}

// Whether `object` answers within `timeoutMs`: a process that is gone, unreachable or frozen does
// not, and neither does one that no longer has the object.
bool isLiveObject(CORBA::Object_ptr object, int timeoutMs) {
  try {
    CORBA::Object_var probe = CORBA::Object::_duplicate(object);
    omniORB::setClientCallTimeout(probe.in(), static_cast<CORBA::ULong>(timeoutMs));
    return !probe->_non_existent();
  } catch (const CORBA::SystemException&) {
    return false;
  }
}

// Who holds a naming-service binding: its instance, process and endpoint when it tells them.
std::string describeHolder(CORBA::Object_ptr held, int timeoutMs) {
  try {
    RTC::RTObject_var holder = RTC::RTObject::_narrow(held);
    if (CORBA::is_nil(holder)) return "an object that is no component";
    omniORB::setClientCallTimeout(holder.in(), static_cast<CORBA::ULong>(timeoutMs));
    RTC::ComponentProfile_var profile = holder->get_component_profile();
    std::string process, endpoint;
    for (CORBA::ULong i = 0; i < profile->properties.length(); ++i) {
      const char* value = nullptr;
      if (!(profile->properties[i].value >>= value)) continue;
      const std::string name = profile->properties[i].name.in();
      if (name == "manager.process") process = value;
      if (name == "manager.endpoint") endpoint = value;
    }
    std::string text = std::string(profile->instance_name.in());
    if (!process.empty()) text += " of process " + process;
    if (!endpoint.empty()) text += " at " + endpoint;
    return text;
  } catch (const CORBA::Exception& e) {
    return std::string("a live object that does not say what it is (") + e._name() + ")";
  }
}

}  // namespace

void Manager::publishDirectory() {
  if (directoryPublished_) return;
  directoryPublished_ = true;
  // Published last, so a directory that answers already lists the program's and the modules'
  // components: launchers wait for it before they configure and wire.
  std::string program = program_;
  if (const auto slash = program.rfind('/'); slash != std::string::npos) program = program.substr(slash + 1);
  auto list = [this] {
    std::vector<std::pair<std::string, std::string>> names;
    {
      MutexLock lock(mutex_);
      for (const auto& entry : components_) {
        if (entry->activated)
          names.emplace_back(entry->component->getInstanceName(), entry->factory->typeName);
      }
    }
    std::vector<ComponentDirectory::Listed> listed;
    for (auto& [instance, type] : names) {
      try {
        PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(instance.c_str());
        CORBA::Object_var ref = insPOA_->id_to_reference(id.in());
        listed.push_back(ComponentDirectory::Listed{instance, type, ref});
      } catch (const CORBA::Exception&) {
        // Withdrawn since the names were copied: shutting down.
      }
    }
    return listed;
  };
  try {
    // The POA holds the only reference: the servant goes with the adapter when the ORB is destroyed.
    auto* directory =
        new ComponentDirectory(program, processName(), endpointHost_ + ":" + endpointPort_, std::move(list));
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(ComponentDirectory::objectKey());
    insPOA_->activate_object_with_id(id.in(), directory);
    directory->_remove_ref();
  } catch (const CORBA::Exception& e) {
    logLine(std::string("warning: cannot publish the directory of this process (") + e._name() +
            "); tools find its components only by name");
  }
}

bool Manager::bindInNamingService(const std::string& instanceName, CORBA::Object_ptr object,
                                  std::string& holder) {
  const CosNaming::Name name = namingPath(instanceName);
  const std::string path = std::string(name[0].id.in()) + "/" + instanceName;
  try {
    CORBA::Object_var ref = orb_->resolve_initial_references("NameService");
    CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(ref.in());
    if (CORBA::is_nil(root)) throw CORBA::OBJECT_NOT_EXIST();
    CosNaming::Name contextName;
    contextName.length(1);
    contextName[0] = name[0];
    try {
      CosNaming::NamingContext_var created = root->bind_new_context(contextName);
    } catch (const CosNaming::NamingContext::AlreadyBound&) {
    }
    // A binding left by a process that is gone (a crash, a restart on another port) is replaced;
    // one held by a live component of another process on this host is not taken over.
    try {
      CORBA::Object_var held = root->resolve(name);
      if (!held->_is_equivalent(object) && isLiveObject(held.in(), connectTimeoutMs(config_))) {
        holder = describeHolder(held.in(), connectTimeoutMs(config_));
        return false;
      }
    } catch (const CosNaming::NamingContext::NotFound&) {
    }
    root->rebind(name, object);
  } catch (const CORBA::Exception& e) {
    logLine("warning: cannot bind " + path + " in the naming service " +
            config_.getProperty("naming.service") + " (" + e._name() + "); it stays reachable at " +
            corbalocOf(instanceName));
  }
  return true;
}

void Manager::unbindFromNamingService(const std::string& instanceName) {
  try {
    CORBA::Object_var ref = orb_->resolve_initial_references("NameService");
    CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(ref.in());
    if (CORBA::is_nil(root)) return;
    const CosNaming::Name name = namingPath(instanceName);
    // Only our own binding: the name may belong to another process by now.
    CORBA::Object_var held = root->resolve(name);
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(instanceName.c_str());
    CORBA::Object_var self = insPOA_->id_to_reference(id.in());
    if (held->_is_equivalent(self.in())) root->unbind(name);
  } catch (const CORBA::Exception&) {
    // Gone already, not ours, or the naming service is gone: nothing to undo.
  }
}

std::string Manager::corbalocOf(const std::string& instanceName) const {
  OrbEndpoint endpoint;
  parseOrbEndpoint(config_.getProperty("orb.endpoint"), endpoint);
  return RTC::corbalocOf(endpoint, instanceName);
}

}  // namespace RTC
