#pragma once

#include <sys/types.h>

#include <string>

#include "middleware/base/Outcome.h"
#include "middleware/base/Properties.h"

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

// The directory of this process's socket, held open from its check to the end of start-up.
//
// A private directory is private only while nobody else can rename it or one of its parents away
// and put their own in its place, so every component from / down is checked: each parent a
// directory of this user or root that its group and others cannot write to (unless it is sticky,
// as /tmp is), a link in the path only one of this user or root, followed and its target checked
// the same way; the last component a directory (not a link) of this user, closed to everyone else,
// made with mode 0700 when missing. The walk goes from descriptor to descriptor with O_NOFOLLOW, so
// what is checked is what is opened.
//
// omniORB binds its socket by path, not through our descriptor; confirmBound() then checks that the
// path still names the directory opened here and that the socket in it is this process's.
class PrivateSocketDir {
 public:
  PrivateSocketDir() = default;
  ~PrivateSocketDir();
  PrivateSocketDir(const PrivateSocketDir&) = delete;
  PrivateSocketDir& operator=(const PrivateSocketDir&) = delete;

  Outcome open(const std::string& dir);
  // The directory without links (the one to hand to omniORB): what was checked, component by
  // component.
  const std::string& path() const { return path_; }
  // The opened directory, for files made or opened in it relative to what was checked; -1 before a
  // successful open(). Lent: it closes with this object.
  int descriptor() const { return fd_; }
  // Removes the sockets that processes left when they were killed (their process is gone).
  void removeStaleSockets() const;
  // After the ORB has bound its socket: the path still leads to the opened directory and a socket
  // of this process, owned by this user, is in it: the one named `name`, or, when that is empty,
  // the one omniORB named after this process.
  Outcome confirmBound(const std::string& name = {}) const;

 private:
  std::string named_;  // for refusals: the option and the directory as given
  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// The file name of the socket of a process whose TCP endpoint is HOST:PORT, so that its object
// references, which carry the socket's path, stay the same when it restarts on that endpoint, as
// its TCP address does: "PORT-HASH", HASH (FNV-1a, 32 bits, in hex) of HOST telling apart
// processes on one port of different interfaces. Only the process that holds HOST:PORT can bind
// it; one killed leaves it, and the next on the endpoint binds over it. Empty for port 0, which the
// system picks anew at each start: omniORB then names the socket "PID-SECONDS".
std::string localSocketName(const std::string& host, const std::string& port);

// orb.local_socket: "auto", the default, opens the socket when its directory passes the checks
// above and leaves the process on TCP alone, with one warning line, when it does not, so that a
// directory another user took first costs speed, not the start; "true" (also "1", "yes", "on")
// insists, and a directory that fails the checks ends start-up; "false" never opens one.
enum class LocalSocketChoice { Off, Auto, On };
LocalSocketChoice localSocketChoice(const Properties& config);

// orb.local_socket is "auto" or on.
bool localSocketEnabled(const Properties& config);

}  // namespace RTC
