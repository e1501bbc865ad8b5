#include "bench/e2e/Roudi.h"

#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/e2e/RoleProcess.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRoudi = "/usr/bin/iox-roudi";

// RouDi's segments: its management one and the data one named after the user it runs as.
void removeSegments() {
  ::shm_unlink("/iceoryx_mgmt");
  if (const passwd* user = ::getpwuid(::geteuid())) ::shm_unlink((std::string("/") + user->pw_name).c_str());
}

}  // namespace

std::string startRoudiForThisProcess(const std::string& self, const std::string& logPath) {
  if (::access(kRoudi, X_OK) != 0)
    return std::string(kRoudi) + " is not installed (Debian's iceoryx package)";
  // Never deleted: its input must stay open until this process has ended (see Roudi.h).
  ChildProcess* keeper = nullptr;
  try {
    keeper = startRole(self, {"roudi"}, logPath).release();
  } catch (const std::exception& e) {
    return std::string("the RouDi keeper did not start: ") + e.what();
  }
  std::string line;
  if (keeper->readLineStartingWith("ready", line, 15s)) return "";
  delete keeper;  // RouDi never served anyone of ours: stopping the keeper now is safe
  return "iox-roudi did not start (another RouDi on this host?), see " + logPath;
}

int runRoudiKeeper(int, char**) {
  ::signal(SIGPIPE, SIG_IGN);
  // Its standard error goes to ours, the log; only the ready line is read from its output.
  std::unique_ptr<ChildProcess> roudi;
  try {
    roudi = startRole(kRoudi, std::vector<std::string>{"-l", "warning"}, "/dev/stderr");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "roudi: %s\n", e.what());
    return 1;
  }
  std::string line;
  if (!roudi->readLineStartingWith("RouDi is ready for clients", line, 10s)) {
    std::fprintf(stderr, "roudi: iox-roudi did not become ready\n");
    roudi->signal(SIGTERM);
    roudi->wait(2s);
    return 1;  // a RouDi that never became ready leaves nothing of ours to remove
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  roudi->signal(SIGTERM);
  roudi->wait(10s);
  roudi.reset();  // kills what did not leave
  // RouDi removes its segments when it ends cleanly, but aborts on its way out when a process it
  // still counts as a client is gone (a driver that was killed), and leaves them.
  removeSegments();
  return 0;
}

}  // namespace bench
