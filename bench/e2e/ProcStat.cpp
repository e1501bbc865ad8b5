/*
 * Reads a process's CPU time, memory and thread count from /proc, with -1 standing for a value
 * that could not be found.
 */
#include "bench/e2e/ProcStat.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

std::int64_t processCpuNs(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(dir.c_str());
  if (tasks == nullptr) return -1;
  std::int64_t total = 0;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + entry->d_name + "/schedstat");
    long long runNs = 0;
    // The first schedstat field is time on the CPU in nanoseconds. A thread that ended since it
    // was listed fails to read and adds nothing.
    if (in >> runNs) total += runNs;
  }
  ::closedir(tasks);
  return total;
}

namespace {

long statusField(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    // stol skips the padding and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n));
  }
  return -1;
}

}  // namespace

long processRssKb(pid_t pid) { return statusField(pid, "VmRSS:"); }

int processThreads(pid_t pid) { return static_cast<int>(statusField(pid, "Threads:")); }

}  // namespace bench
