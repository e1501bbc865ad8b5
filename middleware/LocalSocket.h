#pragma once

#include <sys/types.h>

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
  // of this process, owned by this user, is in it.
  Outcome confirmBound() const;

 private:
  std::string named_;  // for refusals: the option and the directory as given
  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// orb.local_socket is on: "true" (also "1", "yes", "on").
bool localSocketEnabled(const Properties& config);

}  // namespace RTC
