/*
 * Turns signals and the space key into changes of one process-wide pause flag, which paused()
 * reads. A signal handler has no object to work on, so the flag and the wake descriptor live at
 * file level, and the constructor sets both before it installs the handler. The key thread wakes
 * the player through the waker's notify() instead.
 */
#include "tools/mwctl/PlayPause.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace vantrel::tools {
namespace {

std::atomic<bool> g_paused{false};
std::atomic<int> g_pauseWakeFd{-1};
termios g_savedTerminal{};

void wake() {
  const int fd = g_pauseWakeFd.load();
  if (fd >= 0) {
    const char byte = 'p';
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
}

extern "C" void onPauseSignal(int signal) {
  g_paused.store(signal == SIGTSTP);
  wake();
}

}  // namespace

PlayPause::PlayPause(SignalWaker& waker) : waker_(waker) {
  g_paused.store(false);
  g_pauseWakeFd.store(waker_.wakeFd());
  struct sigaction action {};
  action.sa_handler = onPauseSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTSTP, &action, nullptr);
  ::sigaction(SIGCONT, &action, nullptr);

  // Only in the foreground: a background process that changes the terminal is stopped (SIGTTOU).
  if (::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() &&
      ::tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0 && ::pipe2(stopPipe_, O_CLOEXEC) == 0) {
    termios raw = g_savedTerminal;
    // Without ICANON a space arrives without Enter, and without ECHO it is not printed. ISIG is
    // left alone, so Ctrl-Z still raises SIGTSTP.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminalChanged_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    keys_ = std::thread([this] { readKeys(stopPipe_[0]); });
  }
}

PlayPause::~PlayPause() {
  // The key thread may be blocked in poll() without a timeout; a byte on the stop pipe ends it. It
  // is joined before the pipe it polls is closed.
  if (keys_.joinable()) {
    const char byte = 'q';
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &byte, 1);
    keys_.join();
  }
  if (terminalChanged_) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
  ::signal(SIGTSTP, SIG_DFL);
  ::signal(SIGCONT, SIG_DFL);
  g_pauseWakeFd.store(-1);
}

bool PlayPause::paused() const { return g_paused.load(); }

void PlayPause::readKeys(int stopFd) {
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;  // EINTR: a signal
    if (fds[1].revents != 0) return;
    char key = 0;
    if (::read(STDIN_FILENO, &key, 1) != 1) return;  // end of input: no more keys
    if (key == ' ') {
      g_paused.store(!g_paused.load());
      waker_.notify();
    }
  }
}

}  // namespace vantrel::tools
