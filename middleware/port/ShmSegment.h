#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "middleware/base/Outcome.h"

namespace RTC {

// A file of shared memory in the private socket directory (see PrivateSocketDir), mapped by two
// processes of one user: the reading side creates it, the writing side maps the one the connector
// names. A file rather than a memfd: the connector profile, which travels by CORBA, is what tells
// the writer where the segment is, and a path in a directory that only this user can enter needs
// no second channel to pass a descriptor over.
//
// Each side holds a lock on a byte of its own in the file (an open-file-description lock, which
// the kernel drops when the process dies, however it dies), so either side can tell whether the
// other one is still there without trusting a process id that may have been reused.
//
// Not copyable; the mapping, the descriptor and (for the creator) the file's name go with the
// object. Threads: any, once made; the object itself is never changed after create() or open().
class ShmSegment {
 public:
  enum class Side { reader = 0, writer = 1 };

  ShmSegment() = default;
  ~ShmSegment();
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  // Makes a new segment of `size` bytes (zero-filled) in `dir`, checked as the private socket
  // directory is, with mode 0600, and takes the reader's lock. Segments left by readers that died
  // are removed first.
  Outcome create(const std::string& dir, std::size_t size);
  // Maps the segment at `path`, taking the writer's lock. Refused with one line unless its
  // directory passes the private directory's walk and the file is a regular file (not a link) of
  // this user, closed to everyone else, of exactly `size` bytes, whose reader still holds its
  // lock, and which no other writer holds.
  Outcome open(const std::string& path, std::size_t size);

  void* address() const { return address_; }
  std::size_t size() const { return size_; }
  const std::string& path() const { return path_; }
  // Creator: removes the file's name now (the mapping stays); no writer can open it afterwards.
  void unlinkName();
  // Whether the process on the other side holds its lock: false once it died or let go.
  bool peerAlive(Side peer) const;

 private:
  void release();

  int fd_ = -1;
  void* address_ = nullptr;
  std::size_t size_ = 0;
  std::string path_;
  bool owner_ = false;  // the creator removes the file's name
};

// Prefix of a segment's file name, "shm-PID-": what the stale-segment sweep matches.
constexpr const char* kShmFilePrefix = "shm-";

}  // namespace RTC
