// SIGINT and SIGTERM become shutdown requests through the manager's pipe; the main thread waits on it.
#include "middleware/manager/Manager.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "middleware/manager/ManagerRecords.h"

namespace RTC {

namespace {

int g_wakeupFd = -1;  // write end of the manager's pipe, for the signal handler

extern "C" void onTerminationSignal(int) {
  if (g_wakeupFd >= 0) {
    const char byte = 's';
    // Nothing to do on failure: the pipe is full, so a wake-up is pending already.
    [[maybe_unused]] ssize_t n = ::write(g_wakeupFd, &byte, 1);
  }
}

}  // namespace

void manager_detail::forgetSignalWakeup() { g_wakeupFd = -1; }

void Manager::installSignalHandlers() {
  g_wakeupFd = wakeupPipe_[1];
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void Manager::waitForShutdownRequest() {
  // Blocking read on a non-blocking pipe: wait with a poll-free loop on a blocking duplicate.
  const int flags = fcntl(wakeupPipe_[0], F_GETFL);
  fcntl(wakeupPipe_[0], F_SETFL, flags & ~O_NONBLOCK);
  char byte;
  while (true) {
    const ssize_t n = ::read(wakeupPipe_[0], &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

void Manager::requestShutdown() {
  if (wakeupPipe_[1] >= 0) {
    const char byte = 'x';
    [[maybe_unused]] ssize_t n = ::write(wakeupPipe_[1], &byte, 1);
  }
}

}  // namespace RTC
