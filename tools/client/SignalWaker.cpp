/*
 * Turns signals and notifications into bytes in a pipe, which wait() polls with a timeout and then
 * empties. The handler reaches the pipe through globals, because a signal handler receives no
 * object pointer.
 */
#include "tools/client/SignalWaker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "tools/client/ToolError.h"

namespace vantrel::tools {
namespace {

std::atomic<int> g_wakeFd{-1};
std::atomic<bool> g_interrupted{false};

extern "C" void onSignal(int) {
  // The flag is set before the byte is written, so a thread woken by the byte already sees it.
  g_interrupted.store(true);
  const int fd = g_wakeFd.load();
  if (fd >= 0) {
    const char byte = 's';
    // A full pipe means a wake-up is pending already.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
}

}  // namespace

SignalWaker::SignalWaker() {
  // Non-blocking ends keep the handler and notify() from hanging on a full pipe, and let the
  // draining loop in wait() end.
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw ToolError("cannot create a pipe to wait on");
  g_wakeFd.store(pipe_[1]);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// The handlers go first and the descriptors last, so that no handler writes to a closed or reused
// descriptor.
SignalWaker::~SignalWaker() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  g_wakeFd.store(-1);
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void SignalWaker::notify() {
  const char byte = 'n';
  [[maybe_unused]] ssize_t n = ::write(pipe_[1], &byte, 1);
}

// Several wake-ups may be drained together and give one true, so the caller should check
// everything it waits for. A negative timeout only polls.
bool SignalWaker::wait(std::chrono::milliseconds timeout) {
  pollfd fd{pipe_[0], POLLIN, 0};
  const int ms = timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
  int ready = ::poll(&fd, 1, ms);
  if (ready < 0 && errno == EINTR) ready = 1;  // a signal: its byte is in the pipe or on its way
  if (ready <= 0) return false;
  char drain[64];
  while (::read(pipe_[0], drain, sizeof drain) > 0) {
  }
  return true;
}

// Nothing resets the flag, so it stays true once a signal came.
bool SignalWaker::interrupted() const { return g_interrupted.load(); }

}  // namespace vantrel::tools
