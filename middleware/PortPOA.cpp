/*
 * Builds the POA that holds a port's objects and activates servants in it. The calling thread's
 * owner name selects the kind: with an owner and a port name, the port gets a persistent POA below
 * its component's, where ids come from the caller's role names; otherwise it gets a transient one
 * below the root with ids made by the ORB. The owner must therefore be set on the same thread
 * before createPortPOA(), and the stableIds it returns must be passed on to activateServant() with
 * that POA.
 */
#include "middleware/PortPOA.h"

#include <atomic>

namespace RTC {
namespace {

thread_local std::string tlsPortOwner;

// Keeps transient POA names unique below the root: two ports "in" become, say, "port.in.1" and
// "port.in.2".
std::atomic<unsigned long> transientSerial{0};

// The component's POA: persistent, holding no objects itself, parent of its ports' POAs.
PortableServer::POA_ptr componentPOA(PortableServer::POA_ptr root, const std::string& instanceName) {
  try {
    return root->find_POA(instanceName.c_str(), false);
  } catch (const PortableServer::POA::AdapterNonExistent&) {
  }
  // Sharing the root's manager means that one activation or hold of it governs these POAs too.
  PortableServer::POAManager_var manager = root->the_POAManager();
  CORBA::PolicyList policies;
  policies.length(2);
  policies[0] = root->create_lifespan_policy(PortableServer::PERSISTENT);
  policies[1] = root->create_id_assignment_policy(PortableServer::USER_ID);
  PortableServer::POA_var poa;
  try {
    poa = root->create_POA(instanceName.c_str(), manager, policies);
  } catch (const PortableServer::POA::AdapterAlreadyExists&) {
    // Another thread of the same component made it first.
    poa = root->find_POA(instanceName.c_str(), false);
  }
  // create_POA copies the policies, so they can be destroyed once it returns.
  for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();
  return poa._retn();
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

void setPortOwnerOfThisThread(const std::string& instanceName) { tlsPortOwner = instanceName; }

// The reference is to the calling thread's own string: it changes with the next set and ends with
// the thread.
const std::string& portOwnerOfThisThread() { return tlsPortOwner; }

PortOwnerScope::PortOwnerScope(const std::string& instanceName) : previous_(tlsPortOwner) {
  tlsPortOwner = instanceName;
}

// Must run on the thread that constructed the scope, as it writes the owner of whichever thread it
// runs in.
PortOwnerScope::~PortOwnerScope() { tlsPortOwner = previous_; }

PortPOA createPortPOA(PortableServer::POA_ptr root, const std::string& portName) {
  PortPOA result;
  const std::string& owner = tlsPortOwner;
  if (!owner.empty() && !portName.empty()) {
    PortableServer::POA_var parent = componentPOA(root, owner);
    PortableServer::POAManager_var manager = root->the_POAManager();
    CORBA::PolicyList policies;
    policies.length(2);
    policies[0] = parent->create_lifespan_policy(PortableServer::PERSISTENT);
    policies[1] = parent->create_id_assignment_policy(PortableServer::USER_ID);
    try {
      result.poa = parent->create_POA(portName.c_str(), manager, policies);
      result.stableIds = true;
    } catch (const PortableServer::POA::AdapterAlreadyExists&) {
      // A second port of this name: the registry drops it, but it must be constructible first.
    }
    for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();
    // Still false only when the name was taken; the port then falls through to a transient POA.
    if (result.stableIds) return result;
  }
  result.poa = transientPOA(root, portName);
  return result;
}

CORBA::Object_ptr activateServant(PortableServer::POA_ptr poa, bool stableIds,
                                  PortableServer::Servant servant, const char* role) {
  if (!stableIds) {
    // activate_object needs system-assigned ids, so it would raise WrongPolicy on a persistent
    // port POA.
    PortableServer::ObjectId_var id = poa->activate_object(servant);
    return poa->id_to_reference(id.in());
  }
  // A port has a handful of objects at most; the bound only keeps a broken caller from looping.
  for (int n = 1; n <= 64; ++n) {
    // The first servant of role "r" gets id "r", the next "r.2", up to "r.64"; ids repeat across
    // runs only if activation order does.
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
