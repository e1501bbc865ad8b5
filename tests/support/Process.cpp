#include "support/Process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

vantrel::tools::ChildOptions captured(const std::string& outPath, const std::string& errPath) {
  vantrel::tools::ChildOptions options;
  options.input = vantrel::tools::ChildStream::null();
  options.output = vantrel::tools::ChildStream::file(outPath);
  options.errors = vantrel::tools::ChildStream::file(errPath);
  options.noCoreFile = true;
  return options;
}

}  // namespace

std::string buildDir() { return VANTREL_BUILD_DIR; }

Process::Process(const std::string& program, const std::vector<std::string>& args)
    : outPath_(tempPath("out")),
      errPath_(tempPath("err")),
      child_(program, args, captured(outPath_, errPath_)) {
  // A program that cannot run reads as one that ended with status 127, as a shell reports it.
  std::string error;
  child_.start(error);
}

Process::~Process() {
  child_.signal(SIGKILL);  // reaped by child_'s destructor
  ::unlink(outPath_.c_str());
  ::unlink(errPath_.c_str());
}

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
