/*
 * Decides which host entry of a system file applies to the machine the launcher runs on.
 * ownAddresses lists the interface addresses as text, and chooseHost compares that text with each
 * host's address, so both sides must be spelled alike to match. An explicit request takes
 * precedence over the addresses. Without one, a file with hosts must leave exactly one match, and
 * no match or several end in a SystemFileError.
 */
#include "tools/launch/HostChoice.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>

namespace vantrel::tools {
namespace {

std::string hostNames(const vantrel::tools::SystemFile& system) {
  std::string names;
  for (const auto& host : system.hosts) names += (names.empty() ? "" : ", ") + host.name;
  return names;
}

}  // namespace

std::string chooseHost(const vantrel::tools::SystemFile& system, const std::string& requested,
                       const std::vector<std::string>& ownAddresses) {
  // A request is checked against the file's names only, not against this machine's addresses, so
  // it also settles the cases where the addresses match no host or several.
  if (!requested.empty()) {
    if (system.findHost(requested) != nullptr) return requested;
    throw vantrel::tools::SystemFileError(system.source + ": --host " + requested + ": unknown host (" +
                                          (system.hosts.empty()
                                               ? std::string("the file names no hosts: run it without --host")
                                               : "the file's hosts: " + hostNames(system)) +
                                          ")");
  }
  if (system.hosts.empty()) return "";
  std::vector<const vantrel::tools::SystemFile::Host*> mine;
  // Walks the hosts, not the addresses, so a host is collected once even when two interfaces carry
  // its address. Two hosts that share a local address are both collected, and the choice fails as
  // ambiguous.
  for (const auto& host : system.hosts) {
    if (std::find(ownAddresses.begin(), ownAddresses.end(), host.address) != ownAddresses.end())
      mine.push_back(&host);
  }
  if (mine.size() == 1) return mine.front()->name;
  if (mine.empty()) {
    std::string own;
    for (const auto& address : ownAddresses) own += (own.empty() ? "" : ", ") + address;
    throw vantrel::tools::SystemFileError(
        system.source + ": no host of the file has an address of this machine (" +
        (own.empty() ? "it has none" : own) + "); say which with --host NAME (" + hostNames(system) + ")");
  }
  std::string several;
  for (const auto* host : mine) several += (several.empty() ? "" : ", ") + host->name;
  throw vantrel::tools::SystemFileError(system.source +
                                        ": several hosts of the file have addresses of this machine (" +
                                        several + "); say which with --host NAME");
}

std::vector<std::string> ownAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  // A failed query gives an empty list, which chooseHost words as a machine that has no address.
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    // getifaddrs leaves ifa_addr null for an interface without an address; reading sa_family
    // through it would crash.
    if (at->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {0};
    if (at->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) addresses.emplace_back(text);
    } else if (at->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(at->ifa_addr);
      // Endpoints write IPv6 addresses in brackets, and so does the file's canonical spelling.
      if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) != nullptr)
        addresses.push_back("[" + std::string(text) + "]");
    }
  }
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace vantrel::tools
