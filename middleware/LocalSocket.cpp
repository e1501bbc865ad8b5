/*
 * Chooses, prepares and cleans the directory that holds this user's Unix-domain sockets.
 * preparePrivateSocketDir turns each failed check into an Outcome whose reason names the
 * directory, while removeStaleSockets reports nothing and passes over what it cannot handle.
 * Nothing here keeps state between calls: both work on the file system as they find it.
 */
#include "middleware/LocalSocket.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "middleware/ManagerRecords.h"

namespace RTC {

// A relative XDG_RUNTIME_DIR is ignored like an unset one, so the result is an absolute path in
// either case.
std::string defaultLocalSocketDir() {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/vantrel";
  return "/tmp/vantrel-" + std::to_string(::getuid());
}

Outcome preparePrivateSocketDir(const std::string& dir) {
  const std::string named = "orb.local_socket_dir \"" + dir + "\"";
  if (dir.empty() || dir[0] != '/') return Outcome::failure(named + " is not an absolute path");
  if (dir.size() > kMaxLocalSocketDirLength) {
    return Outcome::failure(named + " is longer than " + std::to_string(kMaxLocalSocketDirLength) +
                            " characters: a socket address in it would be cut short");
  }
  // An existing entry is no failure here because the checks below judge it. Only the last path
  // component is made, so a missing parent ends in this error.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Outcome::failure("cannot make " + named + ": " + std::strerror(errno));
  }
  // lstat, not stat: a link planted in a shared directory such as /tmp must not lead us elsewhere.
  struct stat status {};
  if (::lstat(dir.c_str(), &status) != 0) {
    return Outcome::failure("cannot read " + named + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(status.st_mode))
    return Outcome::failure(named + " is not a directory (a link or a file is there)");
  if (status.st_uid != ::geteuid()) {
    return Outcome::failure(named + " belongs to another user: remove it, or choose another directory");
  }
  // 077 covers the group and other bits: mode 0750 leaves 050 and is refused, 0700 leaves 0.
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
    return Outcome::failure(named + " is open to other users (mode " + mode +
                            "): chmod 700 it, or choose another directory");
  }
  return Outcome::success();
}

void removeStaleSockets(const std::string& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    // omniORB names a socket "PID-SECONDS" (each at least nine digits); one whose process is gone was
    // left by a process that was killed before it could remove it.
    const std::string name = entry->d_name;
    const auto dash = name.find('-');
    // At most nine digits before the dash keep the number below 1000000000, which fits a pid_t.
    // Names such as "-12", "12-" or "1-2-3" are left alone.
    if (dash == std::string::npos || dash == 0 || dash > 9 || dash + 1 == name.size() ||
        name.find_first_not_of("0123456789-") != std::string::npos ||
        name.find('-', dash + 1) != std::string::npos) {
      continue;
    }
    // Base 10 is explicit because a padded name such as "000012345-..." must give 12345, not an
    // octal reading.
    const long pid = std::strtol(name.substr(0, dash).c_str(), nullptr, 10);
    const std::string path = dir + "/" + name;
    struct stat status {};
    if (pid <= 0 || ::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    // Signal 0 only tests for existence. ESRCH alone proves the process gone: EPERM means that it
    // runs under another user, so its socket stays.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink(path.c_str());
  }
  ::closedir(listing);
}

bool localSocketEnabled(const Properties& config) {
  return manager_detail::toBool(config.getProperty("orb.local_socket", "false"));
}

}  // namespace RTC
