/*
 * Finds or makes the directory for the ORB's Unix-domain sockets, proves that other users cannot
 * swap or enter it, and names and checks the sockets inside. PrivateSocketDir::open walks the path
 * from "/" one component at a time, each opened relative to the descriptor of the one checked
 * before, and ends with a descriptor, a link-free path and a device and inode pair.
 * removeStaleSockets and confirmBound work from that state, so open must succeed first: the former
 * clears leftovers before the ORB binds, the latter looks for this process's socket afterwards.
 * The free functions derive socket names, the default directory and the configured choice.
 */
#include "middleware/orb/LocalSocket.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "middleware/base/StringUtil.h"

namespace RTC {

namespace {

// The links followed on the way down before the walk gives up (the kernel's own bound).
constexpr int kMaxLinks = 40;

// Owns one file descriptor and closes it on destruction, so each early return of the path walk
// gives back what it opened. A negative value means none.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
  // nothing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A directory checked on the way down, and its path without links.
struct Level {
  // Kept open so that the next component is looked up in the very directory that was checked, even
  // if its name is moved meanwhile.
  Descriptor fd;
  std::string path;
};

// Splits at slashes and drops empty and "." parts: "/a//./b/" gives a, b. A ".." stays, because
// what it means depends on the links before it, which only the walk knows.
std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    // Without a further slash find returns npos; the cap at size() makes the rest the last part,
    // and the next start then lies past the end and stops the loop.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool trustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// Whoever may rename entries of `status` may put another directory in the place of ours: the owner,
// and anyone with write access unless the sticky bit keeps them to their own entries.
Outcome checkParent(const std::string& named, const std::string& path, const struct stat& status) {
  if (!trustedOwner(status.st_uid)) {
    return Outcome::failure(named + ": " + path + " on its path belongs to user " +
                            std::to_string(status.st_uid) +
                            ", who could put another directory in its place: choose a directory under one "
                            "of yours or root's");
  }
  // The owner has been checked above, so a sticky directory passes even when all may write: root's
  // /tmp with mode 1777 is accepted, while mode 0775 without the bit is refused on account of its
  // group.
  if ((status.st_mode & S_ISVTX) != 0) return Outcome::success();
  const char* who = (status.st_mode & S_IWOTH) != 0   ? "other users"
                    : (status.st_mode & S_IWGRP) != 0 ? "its group"
                                                      : nullptr;
  if (who == nullptr) return Outcome::success();
  return Outcome::failure(named + ": " + path + " on its path is writable by " + who + " (mode " +
                          modeText(status.st_mode) +
                          ", not sticky), who could put another directory in its "
                          "place: chmod go-w " +
                          path + " (or chmod +t), or choose another directory");
}

std::string socketPrefixOf(pid_t pid) {
  // omniORB names its socket "%09u-%09u": the process id, then the seconds at start-up.
  char text[16];
  std::snprintf(text, sizeof text, "%09u-", static_cast<unsigned>(pid));
  return text;
}

}  // namespace

// The name is the port, a dash and a 32-bit FNV-1a hash of the host text in hex: host "a" with
// port "2810" gives "2810-e40c292c". The hash is over the text, so two spellings of one host give
// different names. A port that is empty or all zeros gives "", which confirmBound takes as the
// signal to search by process id instead.
std::string localSocketName(const std::string& host, const std::string& port) {
  if (port.empty() || port.find_first_not_of('0') == std::string::npos) return "";
  std::uint32_t hash = 2166136261u;
  for (const char c : host) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char text[32];
  std::snprintf(text, sizeof text, "%s-%08x", port.c_str(), static_cast<unsigned>(hash));
  return text;
}

std::string defaultLocalSocketDir() {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value is passed over, since open accepts absolute paths only. User
  // 1000 then gets /tmp/vantrel-1000.
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/vantrel";
  return "/tmp/vantrel-" + std::to_string(::getuid());
}

PrivateSocketDir::~PrivateSocketDir() {
  if (fd_ >= 0) ::close(fd_);
}

Outcome PrivateSocketDir::open(const std::string& dir) {
  // Drops the result of an earlier call first, so after a failure fd_ is -1: removeStaleSockets
  // then does nothing and confirmBound fails.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  named_ = "orb.local_socket_dir \"" + dir + "\"";
  const std::string tooLong = " characters: a socket address in it would be cut short";
  if (dir.empty() || dir[0] != '/') return Outcome::failure(named_ + " is not an absolute path");
  if (dir.size() > kMaxLocalSocketDirLength) {
    return Outcome::failure(named_ + " is longer than " + std::to_string(kMaxLocalSocketDirLength) + tooLong);
  }
  std::deque<std::string> pending = componentsOf(dir);
  if (pending.empty() || pending.back() == "..") {
    return Outcome::failure(named_ + " does not end in a directory name: name the directory itself");
  }

  std::vector<Level> levels;
  // O_PATH needs no read permission on the directory, so parents that may be searched but not
  // listed can still be walked.
  levels.push_back(Level{Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "/"});
  struct stat status {};
  if (!levels.back().fd || ::fstat(levels.back().fd.get(), &status) != 0) {
    return Outcome::failure("cannot read / for " + named_ + ": " + std::strerror(errno));
  }
  if (Outcome root = checkParent(named_, "/", status); !root.ok) return root;

  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.front();
    pending.pop_front();
    const bool last = pending.empty();
    if (name == "..") {
      // levels holds real directories, so ".." after a link goes to the parent of its target: with
      // /l leading to /x/y, "/l/.." is /x. At the root it stays there.
      if (levels.size() > 1) levels.pop_back();
      continue;
    }
    // This reference dies when levels changes, so the branches below that grow or cut levels go
    // straight on to the next turn.
    const Level& top = levels.back();
    const std::string here = (top.path == "/" ? "" : top.path) + "/" + name;

    // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so fstat below can see that
    // it is one and who owns it.
    Descriptor entry(::openat(top.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry && errno == ENOENT && last) {
      // Only the last component is made, not its parents. EEXIST means another process made it in
      // between; the entry is then reopened and goes through the same checks.
      if (::mkdirat(top.fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        return Outcome::failure("cannot make " + named_ + ": " + std::strerror(errno));
      }
      entry = Descriptor(::openat(top.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!entry) {
      if (errno == ENOENT) {
        return Outcome::failure(named_ + ": " + here +
                                " does not exist: make it, or choose another directory");
      }
      return Outcome::failure("cannot open " + here + " for " + named_ + ": " + std::strerror(errno));
    }
    if (::fstat(entry.get(), &status) != 0) {
      return Outcome::failure("cannot read " + here + " for " + named_ + ": " + std::strerror(errno));
    }

    if (S_ISLNK(status.st_mode)) {
      if (last)
        return Outcome::failure(named_ +
                                " is not a directory (a link is there): give the directory it leads to");
      // The directory the link sits in is checked already; the link's owner is the one who made it.
      if (!trustedOwner(status.st_uid)) {
        return Outcome::failure(named_ + ": " + here + " on its path is a link of user " +
                                std::to_string(status.st_uid) + ": give a path without it");
      }
      if (++links > kMaxLinks) {
        return Outcome::failure(named_ + ": more than " + std::to_string(kMaxLinks) +
                                " links on its path (a loop?): give the directory itself");
      }
      char target[PATH_MAX];
      // The empty path reads the link already open, the one whose owner was checked, not whatever
      // now has its name. One byte is held back because readlinkat adds no terminator.
      const ssize_t length = ::readlinkat(entry.get(), "", target, sizeof target - 1);
      if (length < 0) {
        return Outcome::failure("cannot read the link " + here + " for " + named_ + ": " +
                                std::strerror(errno));
      }
      target[length] = '\0';
      std::deque<std::string> parts = componentsOf(target);
      // The target's parts go before what is left: at /home with "s" pending, a link to /srv/x
      // leaves srv, x, s, and as the target is absolute the walk restarts from "/". A relative
      // target goes on from the directory that holds the link.
      pending.insert(pending.begin(), parts.begin(), parts.end());
      if (target[0] == '/') levels.resize(1);
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      if (last) return Outcome::failure(named_ + " is not a directory (a file is there)");
      return Outcome::failure(named_ + ": " + here + " on its path is not a directory");
    }
    if (!last) {
      if (Outcome parent = checkParent(named_, here, status); !parent.ok) return parent;
      levels.push_back(Level{std::move(entry), here});
      continue;
    }

    // The checks below are on the directory opened, not on its name: the descriptor is what the
    // stale sockets are removed through and what the bound socket is compared against.
    Descriptor opened(::openat(top.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) {
      // The entry was a directory a moment ago, so either error means that the name was replaced
      // since.
      if (errno == ENOTDIR || errno == ELOOP) return Outcome::failure(named_ + " is not a directory");
      return Outcome::failure("cannot open " + named_ + ": " + std::strerror(errno));
    }
    if (::fstat(opened.get(), &status) != 0) {
      return Outcome::failure("cannot read " + named_ + ": " + std::strerror(errno));
    }
    // Stricter than for the parents: root's ownership is not enough here unless the process itself
    // runs as root.
    if (status.st_uid != ::geteuid()) {
      return Outcome::failure(named_ + " belongs to another user: remove it, or choose another directory");
    }
    // Any group or other bit refuses it: 0750 & 077 leaves 050, while 0700 leaves 0.
    if ((status.st_mode & 077) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
      return Outcome::failure(named_ + " is open to other users (mode " + mode +
                              "): chmod 700 it, or choose another directory");
    }
    // Links may have made the path longer than the one given, and this is the path that
    // SameHostRoads writes back for the ORB to bind in.
    if (here.size() > kMaxLocalSocketDirLength) {
      return Outcome::failure(named_ + " leads to " + here + ", longer than " +
                              std::to_string(kMaxLocalSocketDirLength) + tooLong);
    }
    path_ = here;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    // The members are set only once every check has passed; from here the destructor or the next
    // open closes the descriptor.
    fd_ = opened.release();
    return Outcome::success();
  }
  return Outcome::failure(named_ + " does not end in a directory name: name the directory itself");
}

void PrivateSocketDir::removeStaleSockets() const {
  if (fd_ < 0) return;
  // A descriptor of its own for the listing: readdir moves the offset of the one it is given.
  DIR* listing = ::fdopendir(::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    // omniORB names a socket "PID-SECONDS" (each at least nine digits); one whose process is gone was
    // left by a process that was killed before it could remove it.
    const std::string name = entry->d_name;
    const auto dash = name.find('-');
    if (dash == std::string::npos || dash == 0 || dash > 9 || dash + 1 == name.size() ||
        name.find_first_not_of("0123456789-") != std::string::npos ||
        name.find('-', dash + 1) != std::string::npos) {
      continue;
    }
    const long pid = std::strtol(name.substr(0, dash).c_str(), nullptr, 10);
    struct stat status {};
    // A process id of 0 must not reach kill, which would take it as the caller's own process
    // group. Links are not followed, so only a real socket gets further.
    if (pid <= 0 || ::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(status.st_mode)) {
      continue;
    }
    // Signal 0 sends nothing and only asks whether the process exists. Any other error, such as
    // EPERM for another user's process, means it does, and the socket stays.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlinkat(fd_, name.c_str(), 0);
  }
  ::closedir(listing);
}

Outcome PrivateSocketDir::confirmBound(const std::string& name) const {
  if (fd_ < 0) return Outcome::failure(named_ + " was not opened");
  // Only this user and root can rename a component of the path checked; a different directory
  // here now means one of them did, and our peers would be sent to a socket that is not ours.
  struct stat status {};
  // Device and inode identify the directory whatever its name; lstat also makes a link put in its
  // place fail.
  if (::lstat(path_.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_dev != device_ ||
      status.st_ino != inode_) {
    return Outcome::failure(
        named_ + ": " + path_ +
        " was replaced by another directory while the process started, so peers could "
        "reach a socket that is not this process's: find out who moved it, then start again");
  }
  const std::string prefix = socketPrefixOf(::getpid());
  bool bound = false;
  if (DIR* listing = ::fdopendir(::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
    while (const dirent* entry = ::readdir(listing)) {
      // An exact name is wanted when the port is known. Otherwise any entry with this process's
      // prefix will do: process 1234 looks for "000001234-".
      if (name.empty() ? std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0
                       : name != entry->d_name)
        continue;
      // The name alone proves nothing: the entry must be a socket and belong to this user.
      if (::fstatat(fd_, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(status.st_mode) &&
          status.st_uid == ::geteuid()) {
        bound = true;
      }
    }
    ::closedir(listing);
  }
  if (!bound) {
    return Outcome::failure(named_ + ": the ORB's socket is not in " + path_ +
                            " after start-up: check that nothing else removes files there, then start again");
  }
  return Outcome::success();
}

// Auto and On both ask for the socket; they differ when the directory cannot be opened, where
// SameHostRoads::open warns and goes on for Auto but fails for On. A missing setting counts as
// "auto".
LocalSocketChoice localSocketChoice(const Properties& config) {
  const std::string text = config.getProperty("orb.local_socket", "auto");
  if (text == "auto") return LocalSocketChoice::Auto;
  return isTrueText(text) ? LocalSocketChoice::On : LocalSocketChoice::Off;
}

bool localSocketEnabled(const Properties& config) {
  return localSocketChoice(config) != LocalSocketChoice::Off;
}

}  // namespace RTC
