#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tools/client/Resolver.h"
#include "tools/client/SystemFile.h"
#include "tools/client/SystemWiring.h"

namespace vantrel::tools {

// The connections a host's launcher writes into processes of other hosts. Those peers start and
// restart on their own, so each is watched: its directory is read now and then (all of them at
// once, each read bounded by the call timeout), and a connection is made when its peer answers as a
// process it was not made with (the first time, or the peer came back as another process). A peer
// that only went out of reach and came back is the same process, and its connectors still work.
//
// Owner: the launcher's main thread; poll() runs the reads on threads of its own and joins them.
class PeerLinks {
 public:
  using Report = std::function<void(const std::string& line)>;

  // `owns` names the processes of this launcher's host.
  PeerLinks(const vantrel::tools::SystemFile& system, const std::function<bool(const std::string&)>& owns,
            vantrel::tools::Resolver& resolver, vantrel::tools::SystemWiring& wiring, Report report);

  // The process `writer` was started again: its connections are made again.
  void forget(const std::string& writer);

  // Reads the peers and makes what is due. With `now` false, does nothing before the next round
  // is due (a round a second). Never throws: a failure is reported once and tried again.
  void poll(bool now = false);

  // Connections made with the peer's current process, of all.
  std::size_t made() const;
  std::size_t size() const { return links_.size(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Peer {
    const vantrel::tools::SystemFile::Process* process;
    std::string seen;  // "HOST:PID" at the last read; empty when it did not answer
  };
  struct Link {
    const vantrel::tools::SystemFile::Connection* connection;
    std::size_t peer;       // index in peers_
    std::string writer;     // the writing process, of this host
    std::string madeWith;   // the peer's "HOST:PID" when it was made; empty: not made
    std::string lastError;  // said once
  };

  std::vector<Peer> peers_;
  std::vector<Link> links_;
  vantrel::tools::Resolver& resolver_;
  vantrel::tools::SystemWiring& wiring_;
  Report report_;
  Clock::time_point nextRound_{};
};

}  // namespace vantrel::tools
