#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "Statistics.hh"

namespace vantrel::tools {

// What mwctl makes of the counters a component keeps about its own traffic (get_statistics): the
// reports of `stats` and the health lines of `show`. Everything here only formats; no call is made.

// Keeps the ports whose name ("<instance>.<port>") ends in "." + `port`; every port when `port` is
// empty. False when a port was asked for and none matches.
bool keepPort(RTC::ComponentStats& stats, const std::string& port);
// The short names of the ports, for the message when keepPort found none: "OdometryIn, ...".
std::string portNames(const RTC::ComponentStats& stats);

// One report of `stats`. With `earlier` (a snapshot of the same component), also the change per
// second since then, and the latencies of that interval; without, totals and latencies since each
// counter began. `address` is how the user named the component.
//
// JSON: the ComponentStats struct with its IDL field names (state and last_error as their names:
// "flowing", "transient", ...), plus "address" and, with `earlier`, "interval_s" at the top and an
// "interval" object in the execution context, each port and each connector.
nlohmann::json countersJson(const std::string& address, const RTC::ComponentStats& stats,
                            const RTC::ComponentStats* earlier);
// Text: a header, the execution context, a table of ports and a table of connectors, one row per
// connector under the port that counts it. The KIND column is one word ("Push/New", "Pull") so that
// scripts can pick columns by number.
std::string countersText(const std::string& address, const RTC::ComponentStats& stats,
                         const RTC::ComponentStats* earlier);

// One line: "flowing", "idle", or "failing since 2025-01-10 14:03:07.412 (57 calls): TRANSIENT
// (TRANSIENT_ConnectFailed)", followed by ", backing off, next try in 400 ms" while the connector
// pauses after failures.
std::string healthText(const RTC::ConnectorHealth& health);
// What the connector did not send and why, for the end of a health line: "; not sent: 120
// overwritten before read, 3 taken by another reader, 40 backed off"; empty when nothing.
std::string notSentText(const RTC::ConnectorStats& c);
nlohmann::json healthJson(const RTC::ConnectorHealth& health);

// Local time of a wall-clock time stamp, to the millisecond: "2025-01-10 14:03:07.412".
std::string formatWallTime(std::int64_t wallNs);

}  // namespace vantrel::tools
