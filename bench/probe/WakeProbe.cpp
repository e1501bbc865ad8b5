// What one idle wake-up at 1000 Hz costs, by mechanism, all measured at once (one thread each, side by
// side, so a change in the machine's load hits them alike):
//   cv        a condition variable's timed wait on absolute deadlines (the bench's "bare thread")
//   nanosleep clock_nanosleep(TIMER_ABSTIME) on CLOCK_MONOTONIC
//   timerfd   a periodic timerfd, one read() per expiry
//   context   the middleware's periodic execution context with a target that does nothing
//   woken     the same, while another thread calls its wake() 1000 times a second, as an in-port
//             does for every sample it receives
//   component an active component with an empty onExecute in its own periodic context: what the
//             component base adds to each cycle (the idle hub's floor)
// Prints each one's CPU time as a share of one core and per wake-up.
//   vantrel_wake_probe [SECONDS]   (default 3)
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "middleware/component/DataFlowComponentBase.h"
#include "middleware/component/ExecutionContext.h"

namespace {

using namespace std::chrono_literals;

std::int64_t threadCpuNs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t monoNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Result {
  std::string name;
  std::int64_t cpuNs = 0;
  std::int64_t wallNs = 0;
  std::uint64_t wakes = 0;
};

void condVar(std::int64_t endNs, Result& r) {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(mutex);
  const auto start = std::chrono::steady_clock::now();
  for (auto deadline = start + 1ms; monoNs() < endNs; deadline += 1ms) {
    never.wait_until(lock, deadline, [] { return false; });
    ++r.wakes;
  }
}

void nanoSleep(std::int64_t endNs, Result& r) {
  timespec next{};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  while (monoNs() < endNs) {
    next.tv_nsec += 1000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    ++r.wakes;
  }
}

void timerFd(std::int64_t endNs, Result& r) {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) return;
  itimerspec spec{};
  spec.it_interval.tv_nsec = 1000000;
  spec.it_value.tv_nsec = 1000000;
  ::timerfd_settime(fd, 0, &spec, nullptr);
  std::uint64_t expiries = 0;
  while (monoNs() < endNs && ::read(fd, &expiries, sizeof expiries) == sizeof expiries) ++r.wakes;
  ::close(fd);
}

class IdleTarget : public RTC::ExecutionTarget {
 public:
  void contextStarted() override { cpu0_ = threadCpuNs(); }
  void runCycle() override {}
  void contextStopped() override { cpuNs = threadCpuNs() - cpu0_; }
  std::int64_t cpuNs = 0;

 private:
  std::int64_t cpu0_ = 0;
};

// Counts the CPU time of its context's thread from the context's start to its stop.
class IdleComponent : public RTC::DataFlowComponentBase {
 public:
  IdleComponent() : RTC::DataFlowComponentBase(nullptr) {}
  RTC::ReturnCode_t onStartup(RTC::ExecutionContextHandle_t) override {
    cpu0_ = threadCpuNs();
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onShutdown(RTC::ExecutionContextHandle_t) override {
    cpuNs = threadCpuNs() - cpu0_;
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
  std::atomic<std::int64_t> cpuNs{0};

 private:
  std::int64_t cpu0_ = 0;
};

Result runComponent(std::int64_t endNs) {
  Result r{"component"};
  IdleComponent component;
  RTC::Properties props;
  props.setProperty("ec.kind", "periodic");
  props.setProperty("ec.rate", "1000");
  component.setInstance("Idle", "Idle0", props);
  const std::int64_t w0 = monoNs();
  const RTC::Outcome started = component.startStandalone();
  const std::string& reason = started.reason;
  if (!started.ok) {
    std::fprintf(stderr, "vantrel_wake_probe: the idle component did not start: %s\n", reason.c_str());
    return r;
  }
  while (monoNs() < endNs) std::this_thread::sleep_for(10ms);
  const std::uint64_t cycles = component.getExecutionContext()->cycles();
  component.finalize();
  r.wallNs = monoNs() - w0;
  r.wakes = cycles;
  r.cpuNs = component.cpuNs.load();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const std::int64_t t0 = monoNs();
  const std::int64_t end = t0 + static_cast<std::int64_t>(seconds * 1e9);
  std::vector<Result> results = {{"cv"}, {"nanosleep"}, {"timerfd"}};
  const std::vector<std::function<void(std::int64_t, Result&)>> bodies = {condVar, nanoSleep, timerFd};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      const std::int64_t c0 = threadCpuNs();
      const std::int64_t w0 = monoNs();
      bodies[i](end, results[i]);
      results[i].cpuNs = threadCpuNs() - c0;
      results[i].wallNs = monoNs() - w0;
    });
  }
  const auto runContext = [end](const char* name, bool woken) {
    IdleTarget target;
    Result r{name};
    RTC::ExecutionContext ec(RTC::ExecutionKind::Periodic, 1000, target);
    const std::int64_t w0 = monoNs();
    ec.start();
    while (monoNs() < end) {
      if (woken) ec.wake();
      std::this_thread::sleep_for(woken ? 1ms : 10ms);
    }
    ec.stop();
    r.wallNs = monoNs() - w0;
    r.wakes = ec.cycles();
    r.cpuNs = target.cpuNs;
    return r;
  };
  Result woken;
  std::thread wokenThread([&] { woken = runContext("woken", true); });
  Result component;
  std::thread componentThread([&] { component = runComponent(end); });
  const Result context = runContext("context", false);
  wokenThread.join();
  componentThread.join();
  for (auto& t : threads) t.join();
  results.push_back(context);
  results.push_back(woken);
  results.push_back(component);
  double load[1] = {0};
  ::getloadavg(load, 1);
  std::printf("idle wake-ups at 1000 Hz for %.1f s, load %.1f\n", seconds, load[0]);
  std::printf("%-10s %8s %8s %10s %8s\n", "mechanism", "wakes", "cpu%", "us/wake", "vs cv");
  for (const auto& r : results) {
    const double share = static_cast<double>(r.cpuNs) / static_cast<double>(r.wallNs);
    const double floor = static_cast<double>(results[0].cpuNs) / static_cast<double>(results[0].wallNs);
    std::printf("%-10s %8llu %8.2f %10.2f %8.2f\n", r.name.c_str(), static_cast<unsigned long long>(r.wakes),
                share * 100,
                r.wakes ? static_cast<double>(r.cpuNs) / 1000.0 / static_cast<double>(r.wakes) : 0,
                share / floor);
  }
  return 0;
}
