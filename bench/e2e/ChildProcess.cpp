/*
 * Runs a program through fork and execv and talks to it in lines over two pipes. Output is
 * collected in buffered_, from which readLine cuts one line per call, so bytes behind a newline
 * wait for the next call. reap is the one place that calls waitpid, and its reaped_ flag tells
 * signal and wait that the process id is no longer ours to use.
 */
#include "bench/e2e/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace bench {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& logPath) {
  int toChild[2];
  int fromChild[2];
  // O_CLOEXEC keeps these ends out of children started later: one that inherited toChild[1] would
  // hold this child's input open after closeInput, and the child would see no end of input.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Built before the fork, so that the child makes only dup2, execv and _exit calls; argv points
  // into the strings of `all`, which must stay unchanged until then.
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copies; everything else of ours closes at exec.
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    // Without a log file the child keeps our standard error.
    if (log >= 0) ::dup2(log, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (log >= 0) ::close(log);
  // We keep one end of each pipe. Had we kept fromChild[1] as well, readLine would never see the
  // end of the output.
  in_ = toChild[1];
  out_ = fromChild[0];
}

ChildProcess::~ChildProcess() {
  closeInput();
  if (pid_ > 0 && !wait(std::chrono::milliseconds(2000))) {
    ::kill(pid_, SIGCONT);  // a process we stopped must be able to die
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (out_ >= 0) ::close(out_);
}

bool ChildProcess::readLine(std::string& line, std::chrono::milliseconds timeout) {
  // One deadline covers all rounds, so partial chunks and interrupted calls don't extend the
  // timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer comes before the clock: a line already received is returned even with a timeout
    // of zero.
    const auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so 0.6 ms left counts as 0 and ends the wait.
    if (left.count() <= 0 || out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // At the end of output, a last piece without a newline stays in buffered_ and is not returned.
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Lines that don't match are dropped for good, and on false `line` may hold the last of them.
bool ChildProcess::readLineStartingWith(const std::string& prefix, std::string& line,
                                        std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!readLine(line, left)) return false;
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  }
}

bool ChildProcess::writeLine(const std::string& line) {
  if (in_ < 0) return false;
  const std::string text = line + "\n";
  std::size_t done = 0;
  // A pipe may take only part of the text, so the loop goes on from `done`.
  while (done < text.size()) {
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void ChildProcess::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// Once reaped, the id may belong to another process, hence the check.
bool ChildProcess::signal(int sig) { return pid_ > 0 && !reaped_ && ::kill(pid_, sig) == 0; }

bool ChildProcess::reap(bool block) {
  if (reaped_) return true;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, which leaves reaped_ false.
  const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) reaped_ = true;
  return reaped_;
}

bool ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace bench
