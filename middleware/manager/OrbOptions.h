#pragma once

#include <string>
#include <vector>

#include "middleware/base/Properties.h"
#include "middleware/manager/OrbTls.h"

namespace RTC {

// The ORB's command line made from the manager's configuration: endpoint, call and connect
// timeouts (the call timeout also bounds a request that arrives half way), idle connection
// timeout, message size limit, trace level, naming service. `program` becomes argv[0]. The values
// are checked beforehand (checkManagerValues).
std::vector<std::string> orbArguments(const std::string& program, const Properties& config);

// How often, by default, the thread that accepts connections also looks for a second request on a
// connection whose own thread is busy ("orb.connection_watch_ms"; omniORB's own period is 50 ms).
inline constexpr unsigned kDefaultConnectionWatchMs = 1000;

// The omniORB option that sets that period to `ms` milliseconds.
std::vector<std::string> connectionWatchArguments(unsigned long ms);

// Where an ORB listens: "giop:tcp:HOST:PORT", or "giop:ssl:HOST:PORT" for TLS (HOST may be a
// bracketed IPv6 address).
struct OrbEndpoint {
  bool tls = false;
  std::string host;
  std::string port;
};

// False when `text` is neither form or has no port.
bool parseOrbEndpoint(const std::string& text, OrbEndpoint& endpoint);

// The address of `objectKey` on `endpoint`: "corbaloc::HOST:PORT/KEY", or
// "corbaloc:ssliop:HOST:PORT/KEY" for a TLS endpoint (plain IIOP cannot reach a TLS port).
std::string corbalocOf(const OrbEndpoint& endpoint, const std::string& objectKey);

}  // namespace RTC
