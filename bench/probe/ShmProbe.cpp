// One-way latency and CPU per sample of a 36-byte-class sample (TimedOdometry's 32 bytes) sent at a
// fixed rate from one process to another over shared memory, by two mechanisms:
//   ring          our ShmRing in a ShmSegment, futex wake-up, the writer does not wait (oneway)
//   ring-twoway   the same, the writer waiting for the reader's answer as a two-way connector does
//   iceoryx       Debian's iceoryx 2.0.3 (publisher, subscriber, wait set); needs iox-roudi, which
//                 this probe starts and stops unless one runs already (--roudi=no)
// Usage: vantrel_shm_probe MECHANISM [SAMPLES=3000] [RATE_HZ=1000]
// Prints one JSON line: p50/p90/p99/max latency (µs) and CPU per sample (µs, both processes).
// The processes are forked before any runtime starts, so each side is single-threaded at fork.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "iceoryx_posh/popo/publisher.hpp"
#include "iceoryx_posh/popo/subscriber.hpp"
#include "iceoryx_posh/popo/wait_set.hpp"
#include "iceoryx_posh/runtime/posh_runtime.hpp"
#include "middleware/port/ShmRing.h"
#include "middleware/port/ShmSegment.h"

namespace {

struct Sample {
  std::int64_t stampNs;
  std::uint32_t nsec;
  double x, y, theta;
};

std::int64_t nowNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

double cpuUs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Absolute deadlines: the writer's pace does not drift with the cost of a send.
class Pacer {
 public:
  explicit Pacer(double rateHz) : periodNs_(static_cast<std::int64_t>(1e9 / rateHz)), next_(nowNs()) {}
  void waitNext() {
    next_ += periodNs_;
    timespec t{};
    t.tv_sec = static_cast<time_t>(next_ / 1'000'000'000);
    t.tv_nsec = static_cast<long>(next_ % 1'000'000'000);
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
  }

 private:
  std::int64_t periodNs_;
  std::int64_t next_;
};

struct Result {
  std::vector<double> latencyUs;
  double readerCpuUs = 0;
  double writerCpuUs = 0;
};

void report(const char* mechanism, int samples, double rate, Result& r) {
  std::sort(r.latencyUs.begin(), r.latencyUs.end());
  auto at = [&](double q) {
    if (r.latencyUs.empty()) return 0.0;
    return r.latencyUs[std::min(r.latencyUs.size() - 1, static_cast<std::size_t>(q * r.latencyUs.size()))];
  };
  std::printf(
      "{\"mechanism\":\"%s\",\"samples\":%d,\"rate_hz\":%.0f,\"received\":%zu,\"p50_us\":%.1f,\"p90_us\":%."
      "1f,"
      "\"p99_us\":%.1f,\"max_us\":%.1f,\"cpu_per_sample_us\":%.2f,\"reader_cpu_per_sample_us\":%.2f,"
      "\"writer_cpu_per_sample_us\":%.2f}\n",
      mechanism, samples, rate, r.latencyUs.size(), at(0.5), at(0.9), at(0.99),
      r.latencyUs.empty() ? 0.0 : r.latencyUs.back(), (r.readerCpuUs + r.writerCpuUs) / samples,
      r.readerCpuUs / samples, r.writerCpuUs / samples);
}

// The writer's CPU comes back over a pipe when it is done.
double waitWriter(pid_t child, int readEnd) {
  double cpu = 0;
  if (::read(readEnd, &cpu, sizeof cpu) != static_cast<ssize_t>(sizeof cpu)) cpu = -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  return cpu;
}

int runRing(int samples, double rate, bool twoway, Result& r) {
  char dirName[] = "/tmp/vantrel-shmprobe-XXXXXX";
  if (::mkdtemp(dirName) == nullptr) return 1;
  const std::string dir = dirName;
  const std::size_t bytes = RTC::ShmRing::bytesFor(64, sizeof(Sample));
  RTC::ShmSegment reader;
  if (RTC::Outcome made = reader.create(dir, bytes); !made.ok) {
    std::fprintf(stderr, "%s\n", made.reason.c_str());
    return 1;
  }
  RTC::ShmRing ring = RTC::ShmRing::format(reader.address(), 64, sizeof(Sample), 42, 7);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    RTC::ShmSegment writer;
    RTC::ShmRing out;
    if (!writer.open(reader.path(), bytes).ok ||
        !RTC::ShmRing::attach(writer.address(), bytes, sizeof(Sample), 42, 7, out).ok)
      ::_exit(1);
    const double before = cpuUs();
    Pacer pacer(rate);
    for (int i = 0; i < samples; ++i) {
      pacer.waitNext();
      Sample s{nowNs(), 2, double(i), 0, 0};
      const std::uint64_t seq = out.publish(&s, s.stampNs);
      if (twoway) {
        while (out.answerOf(seq) == RTC::ShmRing::Answer::pending) out.waitAnswer(seq, 100'000'000);
      }
    }
    const double cpu = cpuUs() - before;
    if (::write(pipeFds[1], &cpu, sizeof cpu) < 0) ::_exit(1);
    ::_exit(0);
  }
  const double before = cpuUs();
  std::uint64_t next = 1, lapped = 0;
  while (static_cast<int>(next) <= samples) {
    if (!ring.waitPublished(next - 1, 1'000'000'000)) break;
    ring.take(next, lapped, [&](const void* payload, std::int64_t) {
      Sample s;
      std::memcpy(&s, payload, sizeof s);
      r.latencyUs.push_back(static_cast<double>(nowNs() - s.stampNs) / 1e3);
      return RTC::ShmRing::Answer::stored;
    });
  }
  r.readerCpuUs = cpuUs() - before;
  r.writerCpuUs = waitWriter(child, pipeFds[0]);
  std::string command = "rm -rf '" + dir + "'";
  return std::system(command.c_str());
}

const iox::capro::ServiceDescription kService{"Vantrel", "Probe", "Odometry"};

int runIceoryx(int samples, double rate, bool startRoudi, Result& r) {
  pid_t roudi = -1;
  if (startRoudi) {
    roudi = ::fork();
    if (roudi == 0) {
      // Its log would bury the result line.
      if (std::freopen("/dev/null", "w", stdout) == nullptr ||
          std::freopen("/dev/null", "w", stderr) == nullptr)
        ::_exit(126);
      ::execl("/usr/bin/iox-roudi", "iox-roudi", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return 1;
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    iox::runtime::PoshRuntime::initRuntime("vantrel-probe-writer");
    iox::popo::Publisher<Sample> publisher(kService);
    char go = 0;
    if (::read(ready[0], &go, 1) != 1) ::_exit(1);
    while (!publisher.hasSubscribers()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double before = cpuUs();
    Pacer pacer(rate);
    for (int i = 0; i < samples; ++i) {
      pacer.waitNext();
      publisher.loan().and_then([&](auto& sample) {
        *sample = Sample{nowNs(), 2, double(i), 0, 0};
        sample.publish();
      });
    }
    const double cpu = cpuUs() - before;
    if (::write(pipeFds[1], &cpu, sizeof cpu) < 0) ::_exit(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::_exit(0);
  }
  iox::runtime::PoshRuntime::initRuntime("vantrel-probe-reader");
  iox::popo::SubscriberOptions options;
  options.queueCapacity = 64;
  iox::popo::Subscriber<Sample> subscriber(kService, options);
  iox::popo::WaitSet<> waitset;
  waitset.attachState(subscriber, iox::popo::SubscriberState::HAS_DATA).or_else([](auto) { std::abort(); });
  if (::write(ready[1], "g", 1) != 1) return 1;
  const double before = cpuUs();
  int received = 0;
  while (received < samples) {
    auto events = waitset.timedWait(iox::units::Duration::fromSeconds(2));
    if (events.empty()) break;
    bool more = true;
    while (more) {
      more = false;
      subscriber.take().and_then([&](auto& sample) {
        r.latencyUs.push_back(static_cast<double>(nowNs() - sample->stampNs) / 1e3);
        ++received;
        more = true;
      });
    }
  }
  r.readerCpuUs = cpuUs() - before;
  r.writerCpuUs = waitWriter(child, pipeFds[0]);
  // RouDi ends the processes still registered with it when it stops, this one included: report first.
  report("iceoryx", samples, rate, r);
  std::fflush(stdout);
  if (roudi > 0) {
    ::kill(roudi, SIGTERM);
    int status = 0;
    ::waitpid(roudi, &status, 0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ring|ring-twoway|iceoryx [SAMPLES] [RATE_HZ] [--roudi=no]\n", argv[0]);
    return 2;
  }
  const std::string mechanism = argv[1];
  const int samples = argc > 2 ? std::atoi(argv[2]) : 3000;
  const double rate = argc > 3 ? std::atof(argv[3]) : 1000.0;
  const bool startRoudi = !(argc > 4 && std::string(argv[4]) == "--roudi=no");
  Result r;
  int rc = 2;
  if (mechanism == "ring" || mechanism == "ring-twoway")
    rc = runRing(samples, rate, mechanism == "ring-twoway", r);
  if (mechanism == "iceoryx") return runIceoryx(samples, rate, startRoudi, r);
  if (rc == 0) report(mechanism.c_str(), samples, rate, r);
  return rc;
}
