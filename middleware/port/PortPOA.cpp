#include "middleware/port/PortPOA.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace RTC {
namespace {

std::atomic<unsigned long> transientSerial{0};

// A persistent POA that holds no objects itself: the component's, and the groups of its ports'.
PortableServer::POA_ptr persistentParent(PortableServer::POA_ptr root, PortableServer::POA_ptr parent,
                                         const std::string& name) {
  try {
    return parent->find_POA(name.c_str(), false);
  } catch (const PortableServer::POA::AdapterNonExistent&) {
  }
  PortableServer::POAManager_var manager = root->the_POAManager();
  CORBA::PolicyList policies;
  policies.length(2);
  policies[0] = root->create_lifespan_policy(PortableServer::PERSISTENT);
  policies[1] = root->create_id_assignment_policy(PortableServer::USER_ID);
  PortableServer::POA_var poa;
  try {
    poa = parent->create_POA(name.c_str(), manager, policies);
  } catch (const PortableServer::POA::AdapterAlreadyExists&) {
    // Another thread of the same component made it first.
    poa = parent->find_POA(name.c_str(), false);
  }
  for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();
  return poa._retn();
}

// omniORB keeps a POA's children, and the POAs of one POA manager, in lists it walks on every
// creation and destruction. Spreading a component's ports over a fixed number of groups, each
// port with a POA manager of its own, keeps both lists short however many ports there are.
constexpr unsigned kPortGroups = 64;

std::string groupOf(const std::string& portName) {
  std::uint32_t hash = 2166136261u;  // FNV-1a: the group depends on the name alone
  for (unsigned char c : portName) hash = (hash ^ c) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, "ports.%02u", hash % kPortGroups);
  return text;
}

PortableServer::POA_ptr transientPOA(PortableServer::POA_ptr root, const std::string& portName) {
  PortableServer::POAManager_var manager = root->the_POAManager();
  CORBA::PolicyList policies;
  policies.length(1);
  policies[0] = root->create_implicit_activation_policy(PortableServer::IMPLICIT_ACTIVATION);
  const std::string name = "port." + portName + "." + std::to_string(++transientSerial);
  PortableServer::POA_var poa = root->create_POA(name.c_str(), manager, policies);
  policies[0]->destroy();
  return poa._retn();
}

}  // namespace

PortPOA createPortPOA(PortableServer::POA_ptr root, const std::string& owner, const std::string& portName) {
  PortPOA result;
  if (!owner.empty() && !portName.empty()) {
    PortableServer::POA_var component = persistentParent(root, root, owner);
    PortableServer::POA_var parent = persistentParent(root, component.in(), groupOf(portName));
    CORBA::PolicyList policies;
    policies.length(2);
    policies[0] = parent->create_lifespan_policy(PortableServer::PERSISTENT);
    policies[1] = parent->create_id_assignment_policy(PortableServer::USER_ID);
    try {
      result.poa = parent->create_POA(portName.c_str(), PortableServer::POAManager::_nil(), policies);
      PortableServer::POAManager_var own = result.poa->the_POAManager();
      own->activate();
      result.stableIds = true;
    } catch (const PortableServer::POA::AdapterAlreadyExists&) {
      // A second port of this name: the registry drops it, but it must be constructible first.
    }
    for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();
    if (result.stableIds) return result;
  }
  result.poa = transientPOA(root, portName);
  return result;
}

CORBA::Object_ptr activateServant(PortableServer::POA_ptr poa, bool stableIds,
                                  PortableServer::Servant servant, const char* role) {
  if (!stableIds) {
    PortableServer::ObjectId_var id = poa->activate_object(servant);
    return poa->id_to_reference(id.in());
  }
  // A port has a handful of objects at most; the bound only keeps a broken caller from looping.
  for (int n = 1; n <= 64; ++n) {
    const std::string key = n == 1 ? std::string(role) : std::string(role) + "." + std::to_string(n);
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(key.c_str());
    try {
      poa->activate_object_with_id(id.in(), servant);
    } catch (const PortableServer::POA::ObjectAlreadyActive&) {
      continue;
    }
    return poa->id_to_reference(id.in());
  }
  throw CORBA::NO_RESOURCES();
}

}  // namespace RTC
