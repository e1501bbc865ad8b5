#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vantrel_test {

// A directory of the test's own for one process's socket (mode 0700, as mkdtemp makes it).
class SocketDir {
 public:
  SocketDir() {
    std::string pattern = "/tmp/vantrel-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~SocketDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  SocketDir(const SocketDir&) = delete;
  SocketDir& operator=(const SocketDir&) = delete;

  const std::string& path() const { return path_; }
  std::vector<std::string> sets() const { return {"orb.local_socket=true", "orb.local_socket_dir=" + path_}; }
  // The entries in it, as full paths.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(path_.c_str())) {
      while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.') names.push_back(path_ + "/" + entry->d_name);
      }
      ::closedir(listing);
    }
    return names;
  }
  // Only the sockets among them: a shared-memory segment may lie beside a process's socket.
  std::vector<std::string> sockets() const {
    std::vector<std::string> found;
    for (const std::string& entry : entries()) {
      struct stat status {};
      if (::lstat(entry.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) found.push_back(entry);
    }
    return found;
  }

 private:
  std::string path_;
};

}  // namespace vantrel_test
