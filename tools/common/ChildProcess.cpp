#include "tools/common/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vantrel::tools {

ChildProcess::ChildProcess(std::string path, std::vector<std::string> args)
    : path_(std::move(path)), args_(std::move(args)) {}

ChildProcess::~ChildProcess() {
  if (running_) {
    signalGroup(SIGKILL);
    reapGroup(true);
  } else if (pid_ > 0 && groupAlive()) {
    signalGroup(SIGKILL);
    reapGroup(true);
  }
}

void ChildProcess::signalGroup(int sig) const {
  if (pid_ > 0) ::kill(-pid_, sig);
}

bool ChildProcess::groupAlive() const { return pid_ > 0 && ::kill(-pid_, 0) == 0; }

bool ChildProcess::start(int& outFd, int& errFd, std::string& error) {
  int out[2], err[2], exec[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(exec, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path_.c_str()));
  for (const auto& arg : args_) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execv(path_.c_str(), argv.data());
    const int code = errno;
    [[maybe_unused]] ssize_t n = ::write(exec[1], &code, sizeof code);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(exec[1]);
  if (pid < 0) {
    error = std::strerror(errno);
    ::close(out[0]);
    ::close(err[0]);
    ::close(exec[0]);
    return false;
  }
  // The exec pipe closes on a successful exec; a failed one sends errno first.
  int code = 0;
  const ssize_t n = ::read(exec[0], &code, sizeof code);
  ::close(exec[0]);
  pid_ = pid;
  running_ = true;
  if (n == static_cast<ssize_t>(sizeof code)) {
    error = std::string("cannot run ") + path_ + ": " + std::strerror(code);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    running_ = false;
    ::close(out[0]);
    ::close(err[0]);
    return false;
  }
  outFd = out[0];
  errFd = err[0];
  return true;
}

void ChildProcess::reaped(int status) {
  running_ = false;
  if (WIFSIGNALED(status)) {
    ended_ = "signal " + std::to_string(WTERMSIG(status));
  } else {
    ended_ = "status " + std::to_string(WEXITSTATUS(status));
  }
}

void ChildProcess::reapGroup(bool block) {
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(-pid_, &status, block ? 0 : WNOHANG)) > 0) {
    if (r == pid_) reaped(status);
  }
}

bool ChildProcess::running() {
  if (!running_) {
    if (pid_ > 0) reapGroup(false);
    return false;
  }
  reapGroup(false);
  // A wrapper that ended on its own leaves its program behind, holding the endpoint a respawn
  // needs: it goes with the wrapper.
  if (!running_) signalGroup(SIGTERM);
  return running_;
}

void ChildProcess::stop(int graceMs) {
  if (!running() && !groupAlive()) return;
  signalGroup(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  while ((running() || groupAlive()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (running() || groupAlive()) {
    signalGroup(SIGKILL);
    // The launcher is the subreaper of what its children start, so every member is ours to reap.
    reapGroup(true);
  }
}

}  // namespace vantrel::tools
