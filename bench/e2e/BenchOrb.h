#pragma once

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <string>

namespace bench {

// Every process of the bench stamps and measures with this one clock: CLOCK_MONOTONIC is shared by
// all processes of a machine, so a stamp taken in the source and read in a sink is comparable.
std::int64_t monotonicNs();

// Starts this process's ORB on 127.0.0.1 (a port the system picks) with every outgoing call bounded
// by `callTimeoutMs`. The relay and the sink hosts serve; the driver only calls. With a
// `localSocketDir`, the ORB also listens on a Unix-domain socket in it and reaches peers that
// publish one through theirs, as a hub with orb.local_socket does; without, it is TCP only, both ways.
CORBA::ORB_ptr initBenchOrb(const char* program, unsigned callTimeoutMs,
                            const std::string& localSocketDir = {});

// A private directory for the run's sockets (mode 0700 under /tmp); empty when none can be made.
std::string makeLocalSocketDir();
// Removes the directory and any socket a killed process left in it.
void removeLocalSocketDir(const std::string& dir);

// Activates the root POA's manager and returns the root POA (a new reference).
PortableServer::POA_ptr activateRootPoa(CORBA::ORB_ptr orb);

// Releases the ORB: shutdown(true) then destroy(), swallowing what a dying ORB raises.
void destroyBenchOrb(CORBA::ORB_ptr orb);

}  // namespace bench
