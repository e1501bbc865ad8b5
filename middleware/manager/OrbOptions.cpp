#include "middleware/manager/OrbOptions.h"

#include <cstring>
#include <string>

#include "middleware/orb/LocalSocket.h"

namespace RTC {
namespace {

constexpr const char* kTcpPrefix = "giop:tcp:";
constexpr const char* kTlsPrefix = "giop:ssl:";

}  // namespace

std::vector<std::string> connectionWatchArguments(unsigned long ms) {
  return {"-ORBconnectionWatchPeriod", std::to_string(ms * 1000)};
}

std::vector<std::string> orbArguments(const std::string& program, const Properties& config) {
  std::vector<std::string> args = {program};
  auto option = [&args](const char* name, const std::string& value) {
    args.push_back(name);
    args.push_back(value);
  };
  option("-ORBendPoint", config.getProperty("orb.endpoint"));
  option("-ORBclientCallTimeOutPeriod", config.getProperty("orb.call_timeout_ms", "3000"));
  option("-ORBclientConnectTimeOutPeriod", config.getProperty("orb.connect_timeout_ms", "1000"));
  // A request whose end never comes would otherwise hold its connection and a server thread for
  // ever: a peer that sends a partial message gets the same bound as any call.
  option("-ORBserverCallTimeOutPeriod", config.getProperty("orb.call_timeout_ms", "3000"));
  // The same for a connection that stalls before a request's header is complete, or says nothing:
  // the ORB closes it once it was idle this long (a peer reconnects on its next call by itself).
  option("-ORBinConScanPeriod", config.getProperty("orb.idle_connection_timeout_s", "180"));
  option("-ORBscanGranularity", "1");
  // The ORB reads a connection it opened to a peer only while a call of ours waits on it, so a peer
  // that exits (every mwctl play or pub that connected to us and was called back) leaves its socket
  // in CLOSE-WAIT, a descriptor held, until the connection is closed as idle. A connection in use is
  // never idle; one that was idle costs a reconnect at its next call.
  option("-ORBoutConScanPeriod", config.getProperty("orb.idle_outgoing_timeout_s", "5"));
  // Each connection has a thread of its own that serves its requests in turn. More than one would
  // hand a request that arrives while another of the same connection is being served to a second
  // thread: concurrency only for a peer that sends several calls at once on one connection (our
  // own clients open a connection per concurrent two-way call), at the price of a thread switch
  // per request when a peer streams oneway puts.
  option("-ORBmaxServerThreadPerConnection", config.getProperty("orb.threads_per_connection", "1"));
  // The thread that accepts connections also looks, this often, for a request that arrives on a
  // connection while its own thread is busy with another, so that a second thread can take it. Each
  // look is a timer wake-up of a thread that has almost never anything to do, and on a virtual
  // machine such a wake-up can hold its CPU for up to a millisecond: a sample that needs that CPU
  // then arrives late. omniORB looks every 50 ms; we look every second unless told otherwise.
  const std::string watchMs =
      config.getProperty("orb.connection_watch_ms", std::to_string(kDefaultConnectionWatchMs));
  for (const std::string& arg : connectionWatchArguments(std::stoul(watchMs))) args.push_back(arg);
  // The same limit on both sides: an oversized request then fails at the sender with MARSHAL.
  option("-ORBgiopMaxMsgSize", config.getProperty("orb.max_message_size", "4194304"));
  // omniORB 4.2.5 mishandles GIOP fragments from a peer: a stray or interleaved fragment can
  // complete a request another thread is already serving, so two threads release one stream
  // (a remote crash), and unfinished requests pile up per connection. GIOP 1.0 has no fragments:
  // the ORB then closes a connection at the first 1.1 or 1.2 message. TLS endpoints keep 1.2,
  // which their certificates need in the object references; only authenticated peers reach them.
  //
  // omniORB publishes a Unix-domain socket only in references of GIOP 1.2, so a process with
  // orb.local_socket keeps 1.2; our build of omniORB (scripts/omniorb) fixes the fragment faults.
  OrbEndpoint endpoint;
  const bool tls = parseOrbEndpoint(config.getProperty("orb.endpoint"), endpoint) && endpoint.tls;
  const bool local = localSocketEnabled(config);
  if (!tls && !local) option("-ORBmaxGIOPVersion", "1.0");
  if (local) {
    // A second endpoint, published beside the TCP one: a peer on this host connects to the socket
    // first and falls back to TCP when it cannot (another user's process, another file system).
    // After the TCP endpoint, which the ORB binds first: a second process on the same HOST:PORT
    // fails there, before it could bind over the first one's socket of the same name.
    const std::string name = localSocketName(endpoint.host, endpoint.port);
    option("-ORBendPoint",
           "giop:unix:" + config.getProperty("orb.local_socket_dir") + (name.empty() ? "" : "/" + name));
    option("-ORBunixTransportPermission", "600");
  } else {
    // Nor through a peer's socket: without the option nothing of this process touches one. (A
    // rule naming ssl loads the TLS transport, which then warns that it has no certificates.)
    option("-ORBclientTransportRule", tls ? "* ssl,tcp" : "* tcp");
  }
  option("-ORBtraceLevel", config.getProperty("orb.trace_level", "0"));
  const std::string naming = config.getProperty("naming.service");
  if (!naming.empty()) option("-ORBInitRef", "NameService=" + naming);
  return args;
}

bool parseOrbEndpoint(const std::string& text, OrbEndpoint& endpoint) {
  std::string rest;
  if (text.rfind(kTcpPrefix, 0) == 0) {
    endpoint.tls = false;
    rest = text.substr(std::strlen(kTcpPrefix));
  } else if (text.rfind(kTlsPrefix, 0) == 0) {
    endpoint.tls = true;
    rest = text.substr(std::strlen(kTlsPrefix));
  } else {
    return false;
  }
  const auto colon = rest.find_last_of(':');
  if (colon == std::string::npos) return false;
  endpoint.host = rest.substr(0, colon);
  endpoint.port = rest.substr(colon + 1);
  return !endpoint.port.empty();
}

std::string corbalocOf(const OrbEndpoint& endpoint, const std::string& objectKey) {
  return std::string(endpoint.tls ? "corbaloc:ssliop:" : "corbaloc::") + endpoint.host + ":" + endpoint.port +
         "/" + objectKey;
}

}  // namespace RTC
