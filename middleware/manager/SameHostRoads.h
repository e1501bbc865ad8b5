#pragma once

#include <string>

#include "middleware/base/Outcome.h"
#include "middleware/base/Properties.h"
#include "middleware/orb/LocalSocket.h"

namespace RTC {

// The roads this process opens for peers on its own host, chosen once at start-up. Each road a
// process opens is published in its object references beside the TCP address; a peer on this host
// that can use it does, one that cannot (another ORB, another user, another host) takes TCP in the
// same call. Two roads, both in the private socket directory: the Unix-domain socket (LocalSocket.h)
// and the shared-memory ring that CORBA_Any push connectors take by themselves (ShmInPortProvider).
// Every same-host road is decided, and reported, here, in one place.
class SameHostRoads {
 public:
  // Before the ORB starts: decides each road from `config` and writes the outcome back into it
  // (orb.local_socket "true" or "false", port.shared_memory "auto" or "off", orb.local_socket_dir
  // the checked path without links), so the ORB's options and the ports' offers are made from what
  // was decided. A road that `config` insists on and that cannot be opened fails; one that is on by
  // default is left out with one warning line.
  Outcome open(Properties& config);
  // After the ORB has bound its endpoints: each road opened is this process's.
  Outcome confirm() const;

 private:
  PrivateSocketDir socketDir_;
  bool localSocket_ = false;
  bool sharedMemory_ = false;
  std::string endpoint_;  // the TCP endpoint, which names the socket
};

}  // namespace RTC
