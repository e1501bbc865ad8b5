#include "tools/client/DirectoryClient.h"

#include <cstdlib>

namespace vantrel::tools {
namespace {

void splitProcess(ProcessListing& listing) {
  const auto colon = listing.process.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == listing.process.size()) return;
  const std::string digits = listing.process.substr(colon + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return;
  listing.host = listing.process.substr(0, colon);
  listing.pid = std::strtol(digits.c_str(), nullptr, 10);
}

}  // namespace

std::optional<ProcessListing> readDirectory(Resolver& resolver, const std::string& hostPort,
                                            const std::string& scheme) {
  const CallSite site{hostPort, "Directory"};
  CORBA::Object_var object = remote(site, resolver.timeoutMs(), [&] {
    return resolver.orb().orb()->string_to_object((scheme + hostPort + "/Directory").c_str());
  });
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
  splitProcess(listing);
  for (CORBA::ULong i = 0; i < description->components.length(); ++i) {
    const RTC::DirectoryEntry& entry = description->components[i];
    listing.components.push_back(ProcessListing::Entry{entry.instance_name.in(), entry.type_name.in(),
                                                       RTC::RTObject::_duplicate(entry.ref.in())});
  }
  return listing;
}

}  // namespace vantrel::tools
