#pragma once

#include <cstddef>
#include <string>

#include "Port.hh"
#include "middleware/base/Outcome.h"

namespace RTC {

// What one connector may take in a port's profile, and all of a port's connectors together.
//
// Every connector a port holds travels in each reply that lists it (the port's profile, its
// connector list), and those replies must fit in one GIOP message (orb.max_message_size, 4 MiB by
// default; mwctl's own limit is the same 4 MiB). Without bounds a client could store a profile
// that makes every such reply fail for every tool until a restart.
//
// A client's profile is bounded more tightly than the one a port stores: the ports on the way add
// their own entries (connect.origin, each provider's reference), and a profile at the client's
// bound must still be taken. A profile received from another port (notify_connect) gets the
// stored bounds, since it may carry what earlier ports added.
//
// The arithmetic: a stored profile takes at most kMaxStoredProfileBytes (24 KiB). A port keeps all
// its connectors within connectorBudget(): a quarter of this process's message size, at most
// 1 MiB. port.max_connectors goes up to 100000, so the count alone would allow 2.4 GB; the budget
// is what keeps a port's profile within a message whatever the count. A usual connector (two port
// references, a provider's reference, a few short texts) takes 0.5 to 1 KiB, a TLS reference a few
// hundred bytes more: the default 64 of them use less than a tenth of the budget, and the budget
// refuses only beyond about a thousand.
namespace ConnectorBound {

inline constexpr std::size_t kMaxNameBytes = 256;          // the connector's name and its id, each
inline constexpr std::size_t kMaxPorts = 8;                // ports a connector names
inline constexpr std::size_t kMaxPropertyNameBytes = 256;  // each property's name
// Each property's value: a text's length, or for any other value (an object reference) its
// encoded size. Like a configuration value (ConfigAdmin::kMaxValueLength).
inline constexpr std::size_t kMaxValueBytes = 4096;
inline constexpr std::size_t kMaxProperties = 64;           // in the profile a client sends
inline constexpr std::size_t kMaxProfileBytes = 16 * 1024;  // encoded, as a client sends it
// What the ports of a connector may add on top of the client's profile.
inline constexpr std::size_t kAddedProperties = 16;
inline constexpr std::size_t kAddedBytes = 8 * 1024;
inline constexpr std::size_t kMaxStoredProperties = kMaxProperties + kAddedProperties;
inline constexpr std::size_t kMaxStoredProfileBytes = kMaxProfileBytes + kAddedBytes;
inline constexpr std::size_t kMaxPortBudgetBytes = 1024 * 1024;

}  // namespace ConnectorBound

// Whose profile is checked: the one a client handed to connect(), or one a port passes on or
// stores (with the room the ports' own entries need).
enum class ProfileSource { Client, Port };

// Whether `profile` stays within the bounds for its source; else one line naming the first bound
// it exceeds. Quotes nothing of the profile but a property's name, cut short.
Outcome checkConnectorProfile(const RTC::ConnectorProfile& profile, ProfileSource source);

// The profile's size as it is encoded in a message (CDR), which is what a reply listing it costs.
std::size_t encodedSize(const RTC::ConnectorProfile& profile);

// How many bytes of connector profiles one port holds at most: a quarter of this process's ORB
// message size, at most kMaxPortBudgetBytes. Call once the ORB is initialised.
std::size_t connectorBudget();

// Reduces a refused profile to what the refusal needs, so that the reply carrying the reason is
// small whatever the caller sent: no ports, no properties, a name or id kept only within its bound.
void trimRefusedProfile(RTC::ConnectorProfile& profile);

}  // namespace RTC
