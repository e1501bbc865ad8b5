#include "support/Process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/WaitFor.h"

#ifndef VANTREL_BUILD_DIR
#define VANTREL_BUILD_DIR "."
#endif

namespace vantrel_test {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string tempPath(const char* what) {
  static std::atomic<int> serial{0};
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/vantrel-test-" + std::to_string(::getpid()) + "-" +
         std::to_string(++serial) + "." + what;
}

}  // namespace

std::string buildDir() { return VANTREL_BUILD_DIR; }

Process::Process(const std::string& program, const std::vector<std::string>& args)
    : outPath_(tempPath("out")), errPath_(tempPath("err")) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // A child that aborts on purpose must not leave a core file behind.
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

Process::~Process() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  ::unlink(outPath_.c_str());
  ::unlink(errPath_.c_str());
}

bool Process::signal(int sig) { return pid_ > 0 && !reaped_ && ::kill(pid_, sig) == 0; }

bool Process::reap(bool block) {
  if (reaped_) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r != pid_) return false;
  reaped_ = true;
  if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) termSignal_ = WTERMSIG(status);
  return true;
}

bool Process::wait(std::chrono::milliseconds timeout) {
  return waitFor([this] { return reap(false); }, timeout);
}

bool Process::running() { return !reap(false); }

std::string Process::out() const { return readFile(outPath_); }
std::string Process::err() const { return readFile(errPath_); }

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds timeout, bool fromErr) {
  const auto written = [&] { return (fromErr ? err() : out()).find(text) != std::string::npos; };
  // A process that has ended writes no more, so stop asking then; what it wrote just before it
  // ended is still read below.
  waitFor([&] { return written() || !running(); }, timeout);
  return written();
}

int freeLoopbackPort() {
  // Below the kernel's ephemeral range (32768 and up), where the outgoing connections of every test
  // running in parallel take their local ports, so a port found free here is not taken by one of
  // them a moment later; each test process starts at its own offset and never hands a port out twice.
  constexpr int kFirst = 20000;
  constexpr int kCount = 12000;
  static std::atomic<int> next{static_cast<int>((static_cast<unsigned>(::getpid()) * 7919u) % kCount)};
  for (int attempt = 0; attempt < kCount; ++attempt) {
    const int port = kFirst + next.fetch_add(1) % kCount;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

}  // namespace vantrel_test
