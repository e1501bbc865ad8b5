/*
 * Creates, opens and tears down a file-backed mapping shared by one reader process and one writer
 * process. create() and open() both drop what the object held, have PrivateSocketDir check the
 * directory, work relative to its descriptor, then lock their own byte and map the file. The
 * descriptor stays open after mapping because the lock lives on it: peerAlive() probes the other
 * side's byte, and release() gives up the lock by closing.
 */
#include "middleware/port/ShmSegment.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "middleware/orb/LocalSocket.h"

namespace RTC {
namespace {

// Keeps names apart within one process: the first two segments of process 1234 are shm-1234-0 and
// shm-1234-1.
std::atomic<unsigned> nextSegment{0};

// Reads errno, so call it before anything that may overwrite it.
std::string errorText() { return std::strerror(errno); }

// An exclusive lock on byte `side` of the file, held by this open file description.
bool lockSide(int fd, ShmSegment::Side side) {
  // Zero-initialised because open-file-description locks require l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(side);
  lock.l_len = 1;
  // F_OFD_SETLK does not wait: a byte locked through another description gives false at once.
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Sweeps segments whose reader process is gone: the name carries its id, as a socket's does.
void removeStaleSegments(int dirFd) {
  // The listing gets a descriptor of its own, since closedir() closes it and dirFd still belongs
  // to the caller.
  DIR* listing = ::fdopendir(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing == nullptr) return;
  const std::size_t prefix = std::strlen(kShmFilePrefix);
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strncmp(entry->d_name, kShmFilePrefix, prefix) != 0) continue;
    // Parsing stops at the second dash, so "shm-1234-0" gives 1234. A name without digits gives 0
    // and is skipped below, as kill() takes 0 and negative ids for process groups.
    const long pid = std::strtol(entry->d_name + prefix, nullptr, 10);
    struct stat status {};
    if (pid <= 0 || ::fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
      continue;
    }
    // Signal 0 only tests for existence. Failing with EPERM means the process exists, so ESRCH
    // alone allows removal.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

ShmSegment::~ShmSegment() { release(); }

// Can be called repeatedly and on a half-built object, as each step checks its own field. path_
// and size_ keep their old values.
void ShmSegment::release() {
  if (address_ != nullptr) ::munmap(address_, size_);
  address_ = nullptr;
  if (owner_ && !path_.empty()) ::unlink(path_.c_str());
  owner_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Outcome ShmSegment::create(const std::string& dir, std::size_t size) {
  release();
  PrivateSocketDir checked;
  if (Outcome opened = checked.open(dir); !opened.ok) return opened;
  removeStaleSegments(checked.descriptor());

  char name[64];
  std::snprintf(name, sizeof name, "%s%d-%u", kShmFilePrefix, static_cast<int>(::getpid()),
                nextSegment.fetch_add(1, std::memory_order_relaxed));
  // O_EXCL makes an existing name an error instead of reusing another segment's file.
  fd_ = ::openat(checked.descriptor(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0)
    return Outcome::failure("cannot make a shared-memory segment in " + checked.path() + ": " + errorText());
  path_ = checked.path() + "/" + name;
  // Set as soon as the file exists, so that release() also removes the name when a later step
  // fails.
  owner_ = true;
  // The mode asked for is cut by the umask, never widened by it; made exact all the same.
  if (::fchmod(fd_, 0600) != 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
      !lockSide(fd_, Side::reader)) {
    // Saved first, because the system calls in release() may change errno.
    const std::string why = errorText();
    release();
    return Outcome::failure("cannot set up the shared-memory segment " + std::string(name) + ": " + why);
  }
  address_ = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (address_ == MAP_FAILED) {
    // MAP_FAILED is not null, so release() would otherwise try to unmap it.
    address_ = nullptr;
    const std::string why = errorText();
    release();
    return Outcome::failure("cannot map the shared-memory segment " + std::string(name) + ": " + why);
  }
  size_ = size;
  return Outcome::success();
}

// owner_ stays false here, so a writer's release() never removes the reader's file.
Outcome ShmSegment::open(const std::string& path, std::size_t size) {
  release();
  const std::string named = "shared-memory segment \"" + path + "\"";
  const std::size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos || slash + 1 == path.size()) {
    return Outcome::failure(named + " is not an absolute file path");
  }
  const std::string name = path.substr(slash + 1);
  if (name.compare(0, std::strlen(kShmFilePrefix), kShmFilePrefix) != 0) {
    return Outcome::failure(named + " is not a segment's name (" + kShmFilePrefix + "...)");
  }
  PrivateSocketDir checked;
  // For "/shm-1-0" the part before the slash is empty, so the root is passed instead.
  if (Outcome opened = checked.open(slash == 0 ? "/" : path.substr(0, slash)); !opened.ok) {
    return Outcome::failure(named + " refused: " + opened.reason);
  }
  fd_ = ::openat(checked.descriptor(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    // With O_NOFOLLOW, a symbolic link as the last component fails with ELOOP.
    const std::string why = errno == ELOOP ? "it is a link" : errorText();
    return Outcome::failure("cannot open the " + named + ": " + why);
  }
  // Examines the opened descriptor, not the path, so the checks concern the very file that gets
  // mapped.
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    const std::string why = errorText();
    release();
    return Outcome::failure("cannot read the " + named + ": " + why);
  }
  std::string refusal;
  if (!S_ISREG(status.st_mode)) {
    refusal = "is not a regular file";
  } else if (status.st_uid != ::geteuid()) {
    refusal = "belongs to user " + std::to_string(status.st_uid);
  } else if ((status.st_mode & 077) != 0) {
    // Mode 0640, for example, leaves 040 under the mask and is reported as 640.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
    refusal = std::string("is open to other users (mode ") + mode + ")";
  } else if (static_cast<std::size_t>(status.st_size) != size) {
    // Touching mapped pages beyond the file's end raises SIGBUS. A file that create() has not yet
    // sized has 0 bytes and is refused here too.
    refusal = "has " + std::to_string(status.st_size) + " bytes, not " + std::to_string(size);
  }
  if (refusal.empty()) {
    path_ = checked.path() + "/" + name;
    if (!peerAlive(Side::reader)) refusal = "has no reader any more";
  }
  // Taken only once the other checks have passed; from here on, closing fd_ gives it up.
  if (refusal.empty() && !lockSide(fd_, Side::writer)) refusal = "has a writer already";
  if (!refusal.empty()) {
    release();
    return Outcome::failure(named + " refused: it " + refusal);
  }
  address_ = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (address_ == MAP_FAILED) {
    address_ = nullptr;
    const std::string why = errorText();
    release();
    return Outcome::failure("cannot map the " + named + ": " + why);
  }
  size_ = size;
  return Outcome::success();
}

// Clearing owner_ keeps release() from unlinking the path a second time. The mapping and the lock
// are untouched.
void ShmSegment::unlinkName() {
  if (owner_ && !path_.empty()) ::unlink(path_.c_str());
  owner_ = false;
}

// Asks whether a write lock could be placed on the peer's byte: the kernel sets l_type to F_UNLCK
// if so, and otherwise describes the conflicting lock. A failed query counts as alive.
bool ShmSegment::peerAlive(Side peer) const {
  if (fd_ < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(peer);
  probe.l_len = 1;
  // Our own description's lock does not conflict with itself, so this only sees the other side's.
  if (::fcntl(fd_, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

}  // namespace RTC
