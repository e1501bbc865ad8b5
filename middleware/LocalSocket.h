#pragma once

#include <string>

#include "middleware/Outcome.h"
#include "middleware/Properties.h"

namespace RTC {

// Peers on one host may reach each other over a Unix-domain socket instead of loopback TCP
// (orb.local_socket): the kernel then moves each request between two socket buffers, with no TCP
// segment, acknowledgement or loopback interface in between. The socket lives in a directory that
// only this user can enter, so only this user's processes (and root) can connect through it.

// $XDG_RUNTIME_DIR/vantrel when the session has a runtime directory, /tmp/vantrel-UID otherwise.
std::string defaultLocalSocketDir();

// The longest directory that leaves room in a socket address (108 bytes) for omniORB's file name
// inside it ("/PID-SECONDS", up to 21 characters) and its terminating zero.
constexpr std::size_t kMaxLocalSocketDirLength = 86;

// Makes `dir` (mode 0700) when it is missing, or checks the one there: an absolute path of at most
// kMaxLocalSocketDirLength characters, a directory and not a link to one, owned by this user and
// closed to everyone else. Another user's directory, or one others can write to, could hold a
// socket of theirs under the name our peers look for.
Outcome preparePrivateSocketDir(const std::string& dir);

// Removes the sockets in `dir` that processes left when they were killed (their process is gone).
void removeStaleSockets(const std::string& dir);

// orb.local_socket is on: "true" (also "1", "yes", "on").
bool localSocketEnabled(const Properties& config);

}  // namespace RTC
