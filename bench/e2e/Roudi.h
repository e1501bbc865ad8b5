#pragma once

#include <string>

namespace bench {

// Debian's iceoryx daemon, which the DDS hub's shared-memory road needs, for the dds-shm rows.
//
// RouDi, when it is stopped, sends SIGTERM to every process still registered with it, and a
// process that has used iceoryx stays registered until it exits: the driver, whose source writes
// through shared memory, is one. So the daemon is started by a keeper (this bench's "roudi" role)
// that stops it, by its pid, once the driver has ended, whichever way it ends: the keeper waits for
// the end of its standard input, whose other end only the driver holds and never closes.

// Starts the keeper and waits until RouDi is ready for clients; an empty string then, otherwise
// the reason (not installed, or it did not start: another RouDi runs on this host, say). `self`
// is this bench's executable; RouDi's output goes to `logPath`.
std::string startRoudiForThisProcess(const std::string& self, const std::string& logPath);

// The keeper's role: starts RouDi, says "ready", and once its standard input ends stops RouDi with
// SIGTERM, or SIGKILL after 10 s, and then removes what it may have left in /dev/shm: a RouDi that
// started is the only one on the host (a second one refuses), so those segments were its own.
int runRoudiKeeper(int argc, char** argv);

}  // namespace bench
