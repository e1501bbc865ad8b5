/*
 * Builds a corbaloc address for the fixed key "Directory" at a process, asks that object to
 * describe itself, and copies the reply into a ProcessListing. A process that answers without such
 * an object gives an empty result; other CORBA failures become a ToolError.
 */
#include "tools/mwctl/DirectoryClient.h"

namespace mwctl {

std::optional<ProcessListing> readDirectory(Resolver& resolver, const std::string& hostPort,
                                            const std::string& scheme) {
  const CallSite site{hostPort, "Directory"};
  CORBA::Object_var object = remote(site, resolver.timeoutMs(), [&] {
    return resolver.orb().orb()->string_to_object((scheme + hostPort + "/Directory").c_str());
  });
  // The unchecked narrow does not ask the server for the type, so a wrong object shows up as
  // BAD_OPERATION from describe().
  RTC::Directory_var directory = RTC::Directory::_unchecked_narrow(object.in());
  RTC::ProcessDescription_var description;
  try {
    description = directory->describe();
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
    return std::nullopt;
  } catch (const CORBA::BAD_OPERATION&) {
    return std::nullopt;
  } catch (const CORBA::Exception& e) {
    throw ToolError(describeFailure(e, site, resolver.timeoutMs()));
  }
  ProcessListing listing;
  listing.hostPort = hostPort;
  listing.program = description->program.in();
  listing.process = description->process.in();
  listing.endpoint = description->endpoint.in();
  for (CORBA::ULong i = 0; i < description->components.length(); ++i) {
    const RTC::DirectoryEntry& entry = description->components[i];
    // The description releases its own references on return, so the listing takes one of its own.
    listing.components.push_back(ProcessListing::Entry{entry.instance_name.in(), entry.type_name.in(),
                                                       RTC::RTObject::_duplicate(entry.ref.in())});
  }
  return listing;
}

}  // namespace mwctl
