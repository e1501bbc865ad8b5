#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "DataPort.hh"
#include "RTObject.hh"
#include "bench/e2e/RoleProcess.h"

namespace bench {

enum class HubKind {
  Direct,   // no hub: the source puts straight into sink 0 (one hop, for reference)
  Floor,    // the plain omniORB relay (FloorRelay.h)
  Vantrel,  // the vantrel executable
  Dds,      // the DDS hub (DdsHub.h): its source and sinks are DDS entities, not CORBA objects
};

struct HubConfig {
  std::string label;
  HubKind kind = HubKind::Vantrel;
  std::string ecKind = "event";      // vantrel: ec.kind
  double ecRate = 1000;              // vantrel: ec.rate
  std::string subscription = "New";  // vantrel: the out-ports' connectors
  std::string program;               // vantrel: the executable; empty for the one built with the bench
  int ddsDomain = -1;                // dds: the run's domain (of its road)
  bool ddsSharedMemory = false;      // dds: data through iceoryx shared memory (Roudi.h), not UDP
  std::string pushCall = {};         // vantrel: the out-ports' "dataport.push_call"; empty: not set
  bool localSocket = false;          // vantrel: orb.local_socket, with the run's socket directory
  std::string localSocketDir = {};
  // vantrel: the ORB as its defaults were before same-host peers met over their sockets (TCP only,
  // 100 threads per connection), so that rows measured then compare with rows measured now.
  bool tcpOnly = false;
};

// One hub under test, started and connected: the source puts into input(), and branch i forwards
// to sinkIors[i]. The destructor stops it and reaps its process.
class Hub {
 public:
  // `self` is this bench's executable (for the relay role); the hub's standard error goes to
  // `logPath`. Throws std::runtime_error with the reason when the hub cannot be started or connected.
  Hub(const HubConfig& config, const std::vector<std::string>& sinkIors, CORBA::ORB_ptr orb,
      const std::string& self, const std::string& logPath);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // The CORBA hubs' input; nil for the DDS hub, whose source writes its input topic.
  RTC::InPortAny_ptr input() const { return input_.in(); }
  // The hub component, lent; nil for Direct and Floor.
  RTC::RTObject_ptr component() const { return component_.in(); }
  // The hub's process; -1 for Direct.
  pid_t pid() const { return process_ ? process_->pid() : -1; }

  // Leaves cleanly if it can (exit() for vantrel, end of input for the relay), else is killed.
  void stop();

 private:
  void startVantrel(const HubConfig& config, const std::vector<std::string>& sinkIors, CORBA::ORB_ptr orb,
                    const std::string& logPath);
  void startDds(const HubConfig& config, std::size_t branches, const std::string& self,
                const std::string& logPath);
  void startFloor(const std::vector<std::string>& sinkIors, CORBA::ORB_ptr orb, const std::string& self,
                  const std::string& logPath);

  std::unique_ptr<ChildProcess> process_;
  RTC::RTObject_var component_;
  RTC::InPortAny_var input_;
};

}  // namespace bench
