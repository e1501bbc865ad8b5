/*
 * Answers a remote query with a snapshot of the process's identity and its components, built anew
 * from the callback on each call; an exception on the way goes to servantFailure() instead of
 * leaving the servant.
 */
#include "middleware/manager/ComponentDirectory.h"
#include "middleware/orb/ServantBoundary.h"

namespace RTC {

ComponentDirectory::ComponentDirectory(std::string program, std::string process, std::string endpoint,
                                       ListComponents list)
    : program_(std::move(program)),
      process_(std::move(process)),
      endpoint_(std::move(endpoint)),
      listComponents_(std::move(list)) {}

RTC::ProcessDescription* ComponentDirectory::describe() try {
  RTC::ProcessDescription_var description = new RTC::ProcessDescription;
  description->program = program_.c_str();
  description->process = process_.c_str();
  description->endpoint = endpoint_.c_str();
  const std::vector<Listed> listed = listComponents_();
  description->components.length(static_cast<CORBA::ULong>(listed.size()));
  for (CORBA::ULong i = 0; i < listed.size(); ++i) {
    description->components[i].instance_name = listed[i].instanceName.c_str();
    description->components[i].type_name = listed[i].typeName.c_str();
    // Unchecked, because a checked narrow may call the object to ask for its type.
    description->components[i].ref = RTC::RTObject::_unchecked_narrow(listed[i].ref.in());
  }
  // Passes ownership to the caller; until here the _var frees the description if something throws.
  return description._retn();
} catch (...) {
  return servantFailure<RTC::ProcessDescription*>("Directory::describe");
}

}  // namespace RTC
