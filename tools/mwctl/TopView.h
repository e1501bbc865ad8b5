#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Statistics.hh"

namespace vantrel::tools {

// Where a connector ends: the component (as the user named it) and the port, for every connector id
// found in the ports' connector profiles.
struct ConnectorEnd {
  std::string component;  // display address
  std::string instance;
  std::string port;      // "OdometryIn"
  std::string portType;  // "DataInPort" or "DataOutPort"
  std::string peerName;  // the far end's profile name, from this end's view
};
using ConnectorEnds = std::map<std::string, std::vector<ConnectorEnd>>;  // by connector id

// One round of `top`: every component's counters, read one after the other.
struct TopRound {
  std::vector<std::string> components;               // display addresses, in the user's order
  std::map<std::string, RTC::ComponentStats> stats;  // by display address; absent: unreachable
  std::map<std::string, std::string> unreachable;    // display address -> reason
};

class Context;
struct Component;
// Reads every component's counters in one round, in the order given; an unreachable one is
// listed with its reason instead. (TopCommand.cpp)
TopRound readTopRound(Context& ctx, const std::vector<Component>& components);
class TargetWatch;
// The same for the components a watch has found, with each target not found yet as unreachable.
TopRound readTopRound(Context& ctx, const TargetWatch& targets);
class Resolver;
// The connectors' ends as the ports' profiles show them: one bounded call per port (and one per
// peer for its name). A component that does not answer is left out; the round says why.
ConnectorEnds findEnds(Resolver& resolver, const std::vector<Component>& components);
// True when a connector of the round is missing from `ends`: made since they were read.
bool hasNewConnector(const TopRound& round, const ConnectorEnds& ends);

// One connector over one interval, every figure from the same two rounds.
struct TopRow {
  std::string from, to, kind, health;
  double seconds = 0;           // the counting component's interval
  double sentPerS = 0;          // delivered by the connector (push: put accepted; pull: fetched)
  double receivedPerS = -1;     // the receiving in-port's arrivals; -1: not among the components
  bool receiverShared = false;  // the in-port has other connectors, whose arrivals are included
  std::uint64_t lost = 0;       // push: written to the out-port but not delivered; pull: failed fetches
  double lostPercent = 0;       // of what was written (pull: asked for) in the interval
  double p50Us = 0, p99Us = 0;  // call latency of the interval, interpolated within its bucket
  std::uint64_t calls = 0;      // calls the latency covers
  std::uint64_t totalSent = 0, totalFailed = 0;
};

// The rows between two rounds, one per connector counted by a component of `later`; a connector
// that appeared in between is measured from its creation.
std::vector<TopRow> topRows(const TopRound& earlier, const TopRound& later, const ConnectorEnds& ends);

// The header names the interval that every column of a row covers.
std::string topText(const std::vector<TopRow>& rows, const TopRound& later, double intervalS);
nlohmann::json topJson(const std::vector<TopRow>& rows, const TopRound& later, double intervalS);

}  // namespace vantrel::tools
