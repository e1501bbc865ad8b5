/*
 * Launches a program with chosen standard streams, exchanges lines with it over pipes and sees to
 * its end. start() forks and execs, then learns through a close-on-exec pipe whether the exec
 * worked; after that the parent's pipe ends belong to the object. running(), wait(), stop() and
 * the destructor collect the exit through reap(). pid_ stays set after the end, so an object
 * starts one program, while running_ turns false when the child is reaped.
 */
#include "tools/common/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace vantrel::tools {
namespace {

using Clock = std::chrono::steady_clock;

// A descriptor that closes itself unless released.
class Fd {
 public:
  Fd() = default;
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The child's end of one stream (`child`, -1 to inherit ours) and, for a pipe, our end (`ours`).
bool prepare(const ChildStream& stream, bool isInput, Fd& child, Fd& ours) {
  // errno from a failed open or pipe2 is left for start() to report. O_CLOEXEC on each descriptor
  // keeps it out of the executed program, which gets the copies attach() makes.
  switch (stream.kind) {
    case ChildStream::Kind::Inherit:
      return true;
    case ChildStream::Kind::Null:
      child.reset(::open("/dev/null", (isInput ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      return child.get() >= 0;
    case ChildStream::Kind::File:
      child.reset(::open(stream.path.c_str(),
                         isInput ? O_RDONLY | O_CLOEXEC
                                 : O_WRONLY | O_CREAT | O_CLOEXEC | (stream.append ? O_APPEND : O_TRUNC),
                         0600));
      return child.get() >= 0;
    case ChildStream::Kind::Pipe: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return false;
      child.reset(isInput ? ends[0] : ends[1]);
      ours.reset(isInput ? ends[1] : ends[0]);
      return true;
    }
  }
  return false;
}

// In the child, between fork and exec: async-signal-safe calls only. dup2 leaves close-on-exec
// off on the copy; a descriptor that already is the target keeps the flag, so it is cleared.
void attach(int fd, int target) {
  if (fd < 0) return;
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

}  // namespace

ChildProcess::ChildProcess(std::string path, std::vector<std::string> args, ChildOptions options)
    : path_(std::move(path)), args_(std::move(args)), options_(std::move(options)) {}

ChildProcess::~ChildProcess() {
  // Closing the input comes first: a child that ends at end of input can then leave within
  // leaveGrace. The SIGKILL must precede reap(true), which blocks until what it waits for has
  // ended.
  closeInput();
  if (running_ && options_.leaveGrace.count() > 0) wait(options_.leaveGrace);
  if (running_ || groupAlive()) {
    kill(SIGKILL);
    reap(true);
  }
  if (output_ >= 0) ::close(output_);
  if (errors_ >= 0) ::close(errors_);
}

void ChildProcess::kill(int sig) const {
  if (pid_ <= 0) return;
  if (options_.ownGroup) {
    ::kill(-pid_, sig);
  } else if (running_) {
    // Once reaped, the pid may belong to someone else.
    ::kill(pid_, sig);
  }
}

// Unlike kill(), refuses once the child is reaped, even if its group still has members.
bool ChildProcess::signal(int sig) {
  if (pid_ <= 0 || !running_) return false;
  return ::kill(options_.ownGroup ? -pid_ : pid_, sig) == 0;
}

// Signal 0 delivers nothing and tests for existence. A dead member not yet reaped still counts,
// which is why stop() calls running(), which reaps, before asking here.
bool ChildProcess::groupAlive() const { return options_.ownGroup && pid_ > 0 && ::kill(-pid_, 0) == 0; }

bool ChildProcess::start(std::string& error) {
  if (pid_ > 0) {
    error = "cannot run " + path_ + ": started already";
    return false;
  }
  Fd childIn, childOut, childErr, ourIn, ourOut, ourErr, execRead, execWrite;
  int exec[2];
  if (!prepare(options_.input, true, childIn, ourIn) || !prepare(options_.output, false, childOut, ourOut) ||
      !prepare(options_.errors, false, childErr, ourErr) || ::pipe2(exec, O_CLOEXEC) != 0) {
    error = "cannot run " + path_ + ": " + std::strerror(errno);
    return false;
  }
  execRead.reset(exec[0]);
  execWrite.reset(exec[1]);
  // Built before the fork, since allocating memory in the child is not async-signal-safe.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path_.c_str()));
  for (const auto& arg : args_) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    if (options_.ownGroup) ::setpgid(0, 0);
    if (options_.endWithParent) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent died before prctl took effect, no signal would come; a changed parent pid
      // reveals that.
      if (::getppid() != parent) ::_exit(127);
    }
    if (options_.noCoreFile) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
    }
    attach(childIn.get(), STDIN_FILENO);
    attach(childOut.get(), STDOUT_FILENO);
    attach(childErr.get(), STDERR_FILENO);
    ::execv(path_.c_str(), argv.data());
    const int code = errno;
    [[maybe_unused]] ssize_t n = ::write(execWrite.get(), &code, sizeof code);
    ::_exit(127);
  }
  if (pid < 0) {
    error = "cannot run " + path_ + ": " + std::strerror(errno);
    return false;
  }
  pid_ = pid;
  running_ = true;
  // Our copy of the write end must go, or the read below would wait forever after a successful
  // exec.
  execWrite.reset();
  // The exec pipe closes on a successful exec; a failed one sends errno first.
  int code = 0;
  ssize_t n;
  do {
    // Once this read returns, the child is past its setpgid call, so a signal to -pid_ finds the
    // group.
    n = ::read(execRead.get(), &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof code)) {
    error = "cannot run " + path_ + ": " + std::strerror(code);
    // The child exits with 127 right after writing, so this blocking reap is short and records
    // that status. pid_ stays set, so a second start() is refused.
    reap(true);
    return false;
  }
  input_ = ourIn.release();
  output_ = ourOut.release();
  errors_ = ourErr.release();
  return true;
}

void ChildProcess::reaped(int status) {
  running_ = false;
  if (WIFSIGNALED(status)) {
    termSignal_ = WTERMSIG(status);
    ended_ = "signal " + std::to_string(termSignal_);
  } else {
    exitCode_ = WEXITSTATUS(status);
    ended_ = "status " + std::to_string(exitCode_);
  }
}

void ChildProcess::reap(bool block) {
  if (pid_ <= 0) return;
  const int flags = block ? 0 : WNOHANG;
  if (!options_.ownGroup) {
    if (!running_) return;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, flags);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) reaped(status);
    return;
  }
  // Collects group members until waitpid reports that none has ended (0, with WNOHANG) or none is
  // left to wait for (-1). The child's own status is recorded, the others' are dropped.
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(-pid_, &status, flags);
    if (r > 0) {
      if (r == pid_) reaped(status);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return;
  }
}

bool ChildProcess::running() {
  if (!running_) {
    if (options_.ownGroup) reap(false);
    return false;
  }
  reap(false);
  // A wrapper that ended on its own leaves its program behind, holding the endpoint a respawn
  // needs: it goes with the wrapper.
  if (!running_ && options_.ownGroup) kill(SIGTERM);
  return running_;
}

bool ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return false;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Sampled before the check, so the child gets one more look after the deadline; a timeout of 0
    // checks once without sleeping.
    const bool late = Clock::now() >= deadline;
    if (!running()) return true;
    if (late) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (!running() && !groupAlive()) return;
  kill(SIGTERM);
  const auto deadline = Clock::now() + grace;
  while ((running() || groupAlive()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (running() || groupAlive()) {
    kill(SIGKILL);
    // With ownGroup the launcher is the subreaper of what its children start, so every member of
    // the group is ours to reap.
    reap(true);
  }
}

int ChildProcess::takeOutput() { return std::exchange(output_, -1); }

int ChildProcess::takeErrors() { return std::exchange(errors_, -1); }

// A read may bring more than a line: from "a\nb" the call returns "a" and keeps "b" in buffered_
// until its newline arrives. Lines already buffered are served even with a zero timeout or after
// takeOutput(). An unfinished last line at the end of the output is not returned.
bool ChildProcess::readLine(std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || output_ < 0) return false;
    pollfd p{output_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Lines that do not match are consumed and lost, and `line` may hold the last of them when this
// returns false. The deadline covers all the reads together.
bool ChildProcess::readLineStartingWith(const std::string& prefix, std::string& line,
                                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (!readLine(line, left)) return false;
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  }
}

bool ChildProcess::writeLine(const std::string& line) {
  if (input_ < 0) return false;
  const std::string text = line + "\n";
  std::size_t done = 0;
  // write may accept part of the text, so the loop goes on from `done`; it blocks while the pipe
  // is full.
  while (done < text.size()) {
    const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void ChildProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

}  // namespace vantrel::tools
