/*
 * Keeps connector profiles small enough for the replies that carry them. checkConnectorProfile()
 * picks its limits by the profile's source and returns at the first one exceeded, going from plain
 * length checks to a full encoding. trimRefusedProfile() cuts a profile down for the reply to a
 * refusal, and connectorBudget() gives the total for one port.
 */
#include "middleware/connector/ConnectorBounds.h"

#include <algorithm>
#include <cstring>

#include <omniORB4/CORBA.h>

#include "middleware/base/StringUtil.h"

namespace RTC {
namespace {

using namespace ConnectorBound;

std::string bytes(std::size_t n) { return std::to_string(n) + " bytes"; }

std::size_t valueBytes(const CORBA::Any& value) {
  const char* text = nullptr;
  // A text counts its characters without the terminating null. The pointer still belongs to the
  // Any, so it is not freed here.
  if (value >>= text) return std::strlen(text);
  cdrMemoryStream stream;
  value >>= stream;
  return stream.bufSize();
}

}  // namespace

std::size_t encodedSize(const RTC::ConnectorProfile& profile) {
  cdrMemoryStream stream;
  profile >>= stream;
  return stream.bufSize();
}

Outcome checkConnectorProfile(const RTC::ConnectorProfile& profile, ProfileSource source) {
  const bool fromClient = source == ProfileSource::Client;
  // A client may send 64 properties and 16 KiB; a port's profile may have 80 properties (64 + 16)
  // and 24 KiB (16 + 8).
  const std::size_t mostProperties = fromClient ? kMaxProperties : kMaxStoredProperties;
  const std::size_t mostBytes = fromClient ? kMaxProfileBytes : kMaxStoredProfileBytes;

  // The cheap bounds first, so that a huge profile is refused before it is encoded again.
  if (const std::size_t n = std::strlen(profile.name.in()); n > kMaxNameBytes) {
    return Outcome::failure("the connector's name is " + bytes(n) + ", beyond the bound of " +
                            bytes(kMaxNameBytes) + " for a connector name");
  }
  if (const std::size_t n = std::strlen(profile.connector_id.in()); n > kMaxNameBytes) {
    return Outcome::failure("the connector's id is " + bytes(n) + ", beyond the bound of " +
                            bytes(kMaxNameBytes) + " for a connector id");
  }
  if (profile.ports.length() > kMaxPorts) {
    return Outcome::failure("the connector names " + std::to_string(profile.ports.length()) +
                            " ports, beyond the bound of " + std::to_string(kMaxPorts) +
                            " ports for a connector");
  }
  if (profile.properties.length() > mostProperties) {
    return Outcome::failure("the connector has " + std::to_string(profile.properties.length()) +
                            " properties, beyond the bound of " + std::to_string(mostProperties) +
                            " properties for a connector");
  }
  // The count has been checked by now, so this loop makes at most 80 rounds even for a hostile
  // length. In each round the name is checked before the value, which spares measuring a value
  // whose property is refused anyway.
  for (CORBA::ULong i = 0; i < profile.properties.length(); ++i) {
    const SDOPackage::NameValue& property = profile.properties[i];
    const std::string name = property.name.in();
    if (name.size() > kMaxPropertyNameBytes) {
      return Outcome::failure("the connector's property " + quoted(name) + " has a name of " +
                              bytes(name.size()) + ", beyond the bound of " + bytes(kMaxPropertyNameBytes) +
                              " for a property name");
    }
    if (const std::size_t n = valueBytes(property.value); n > kMaxValueBytes) {
      return Outcome::failure("the connector's property " + quoted(name) + " holds " + bytes(n) +
                              ", beyond the bound of " + bytes(kMaxValueBytes) + " for a property value");
    }
  }
  // The single limits do not imply this one: 64 values of 4096 bytes each would pass the loop and
  // come to 256 KiB, far beyond a client's 16 KiB. It comes last because it encodes the whole
  // profile.
  if (const std::size_t n = encodedSize(profile); n > mostBytes) {
    return Outcome::failure("the connector's profile takes " + bytes(n) + ", beyond the bound of " +
                            bytes(mostBytes) + " for a connector profile");
  }
  return Outcome::success();
}

std::size_t connectorBudget() {
  // A message size of 2 MiB gives 512 KiB; from 4 MiB upwards the result stays at 1 MiB.
  return std::min<std::size_t>(kMaxPortBudgetBytes, omniORB::giopMaxMsgSize() / 4);
}

void trimRefusedProfile(RTC::ConnectorProfile& profile) {
  // A name over the bound is dropped whole, not shortened, while one of exactly 256 bytes is kept.
  // The test is the same as in checkConnectorProfile(), so a name that passed there survives here.
  if (std::strlen(profile.name.in()) > kMaxNameBytes) profile.name = "";
  if (std::strlen(profile.connector_id.in()) > kMaxNameBytes) profile.connector_id = "";
  profile.ports.length(0);
  profile.properties.length(0);
}

}  // namespace RTC
