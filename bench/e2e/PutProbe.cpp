/*
 * Measures what it costs one process to send the same sample to N sinks in four ways: a thread per
 * sink, one put after another, deferred requests and oneway requests. Sink processes are started
 * once for the largest N and reused by every case. Each mode is a callable handed to
 * measureMode(), which paces it at a fixed rate and returns CPU time, context switches and round
 * times. Arrivals are read from the record shared with the sinks, as the growth of its counters
 * since the previous case.
 */
#include "bench/e2e/PutProbe.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DataPort.hh"
#include "bench/e2e/BenchOrb.h"
#include "bench/e2e/RoleProcess.h"
#include "bench/e2e/SinkRecord.h"
#include "bench/e2e/Stats.h"
#include "idl/MyDataType.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

std::int64_t processCpuNow() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);  // exited threads included
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Voluntary and forced switches of all threads in this process; the sink processes are not
// included.
long contextSwitches() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

using Sinks = std::vector<RTC::InPortAny_var>;

// One thread per sink, each with its own flag and condition variable, as a publisher thread has.
class ThreadPerSink {
 public:
  explicit ThreadPerSink(const Sinks& sinks) {
    for (const auto& sink : sinks) workers_.push_back(std::make_unique<Worker>(sink.in()));
    // Each thread keeps a raw pointer to its Worker, which stays valid because the vector holds
    // unique_ptrs and the destructor joins before they are freed.
    for (auto& w : workers_) w->thread = std::thread([this, raw = w.get()] { serve(*raw); });
  }
  ~ThreadPerSink() {
    for (auto& w : workers_) {
      {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->stop = true;
      }
      w->wake.notify_one();
      w->thread.join();
    }
  }
  // Hands one sample to all workers and returns when the last put is over. The workers only borrow
  // the pointer to data, so this wait is what keeps the caller's Any alive long enough. pending_
  // is set before the first wake-up; otherwise a quick worker could count down from the old value.
  // There is one pending_ for the whole object, so calls must not overlap.
  void putAll(const CORBA::Any& data) {
    {
      std::lock_guard<std::mutex> lock(doneMutex_);
      pending_ = workers_.size();
    }
    for (auto& w : workers_) {
      {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->data = &data;
      }
      w->wake.notify_one();
    }
    std::unique_lock<std::mutex> lock(doneMutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  struct Worker {
    explicit Worker(RTC::InPortAny_ptr s) : sink(RTC::InPortAny::_duplicate(s)) {}
    RTC::InPortAny_var sink;
    std::mutex mutex;
    std::condition_variable wake;
    const CORBA::Any* data = nullptr;
    bool stop = false;
    std::thread thread;
  };

  void serve(Worker& w) {
    for (;;) {
      const CORBA::Any* data = nullptr;
      {
        std::unique_lock<std::mutex> lock(w.mutex);
        // The condition covers a wake-up sent before this thread began to wait as well as a
        // spurious one. Clearing w.data below makes the next turn block until a new sample is
        // handed over.
        w.wake.wait(lock, [&] { return w.stop || w.data != nullptr; });
        if (w.stop) return;
        data = w.data;
        w.data = nullptr;
      }
      // A failed put is still counted as done below; if it were not, putAll() would wait forever
      // for that sink.
      try {
        w.sink->put(*data);
      } catch (const CORBA::Exception&) {
      }
      bool last = false;
      {
        // The countdown and the test for zero share one lock, so exactly one worker per sample
        // sees zero and wakes putAll(). With four sinks pending_ goes 4, 3, 2, 1, 0.
        std::lock_guard<std::mutex> lock(doneMutex_);
        last = --pending_ == 0;
      }
      if (last) done_.notify_one();
    }
  }

  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex doneMutex_;  // guards pending_
  std::condition_variable done_;
  std::size_t pending_ = 0;
};

// Each put waits for its reply before the next one starts, so a round takes the sum of N round
// trips.
void putSequential(const Sinks& sinks, const CORBA::Any& data) {
  for (const auto& sink : sinks) {
    try {
      sink->put(data);
    } catch (const CORBA::Exception&) {
    }
  }
}

// Sends all requests before waiting for the first reply, so the sinks can work at the same time
// with no extra threads started here. The requests are kept in a vector because each one must live
// until its reply is collected.
void putDeferred(const Sinks& sinks, const CORBA::Any& data) {
  std::vector<CORBA::Request_var> requests;
  requests.reserve(sinks.size());
  for (const auto& sink : sinks) {
    CORBA::Request_var request = sink->_request("put");
    request->add_in_arg() <<= data;
    request->send_deferred();
    requests.push_back(request);
  }
  for (auto& request : requests) {
    try {
      request->get_response();
    } catch (const CORBA::Exception&) {
    }
  }
}

// The same request without asking for the reply (GIOP's response flag cleared): the sink's servant
// still runs, but no reply comes back, so no thread waits for one.
void putOneway(const Sinks& sinks, const CORBA::Any& data) {
  for (const auto& sink : sinks) {
    CORBA::Request_var request = sink->_request("put");
    request->add_in_arg() <<= data;
    try {
      request->send_oneway();
    } catch (const CORBA::Exception&) {
    }
  }
}

struct ModeResult {
  std::uint64_t puts = 0;  // warm-up included, as the sinks count them
  // CPU time of the sending process alone, replies included where there are any; what the sinks
  // spend is not in it.
  double cpuPerPutUs = 0;
  double switchesPerSample = 0;
  // Time from stamping a sample until putAll returns, in ns. For oneway requests that is only the
  // sending, so it does not compare directly with modes that wait for replies.
  Percentiles round;
};

// Runs an unmeasured warm-up of 200 samples and then rate * seconds measured ones. At 1000/s for 3
// s the period is 1,000,000 ns and 3000 samples are measured; with n = 4, puts is (3000 + 200) * 4
// = 12800.
template <typename PutAll>
ModeResult measureMode(std::size_t n, double rate, double seconds, PutAll putAll) {
  RTC::TimedOdometry sample{};
  const std::int64_t period = static_cast<std::int64_t>(1e9 / rate);
  // Sleeps until an absolute time, so delays do not add up. With a 1 ms period, a round that ends
  // at 1.4 ms gets no sleep, and if the next one ends at 1.6 ms the sleep lasts until 2.0 ms.
  const auto pace = [&](std::int64_t next) {
    const std::int64_t left = next - monotonicNs();
    if (left > 0) {
      const timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      ::nanosleep(&ts, nullptr);
    }
  };
  // Warm-up: connections opened, threads started, caches filled.
  std::int64_t next = monotonicNs();
  for (int i = 0; i < 200; ++i) {
    CORBA::Any data;
    data <<= sample;
    putAll(data);
    next += period;
    pace(next);
  }
  std::vector<std::int64_t> rounds;
  const auto samples = static_cast<std::size_t>(rate * seconds);
  rounds.reserve(samples);
  const std::int64_t cpu0 = processCpuNow();
  const long switches0 = contextSwitches();
  // Starts a fresh schedule, so a warm-up that fell behind does not make the first measured
  // samples run back to back.
  next = monotonicNs();
  for (std::size_t i = 0; i < samples; ++i) {
    const std::int64_t start = monotonicNs();
    sample.tm.sec = static_cast<CORBA::ULong>(start / 1000000000);
    sample.tm.nsec = static_cast<CORBA::ULong>(start % 1000000000);
    CORBA::Any data;
    data <<= sample;
    putAll(data);
    rounds.push_back(monotonicNs() - start);
    next += period;
    pace(next);
  }
  ModeResult r;
  r.puts = (samples + 200) * n;
  // From ns to microseconds, then shared out over the measured puts only: 0.6 s of CPU time over
  // 3000 samples to 4 sinks gives 50 us per put.
  r.cpuPerPutUs = static_cast<double>(processCpuNow() - cpu0) / 1000.0 / static_cast<double>(samples * n);
  r.switchesPerSample = static_cast<double>(contextSwitches() - switches0) / static_cast<double>(samples);
  r.round = percentiles(rounds);
  return r;
}

}  // namespace

// Options come in pairs of key and value after the role's name in argv[0]; a key that is not known
// is skipped together with its value.
int runPutProbe(int argc, char** argv) {
  std::vector<int> branches = {4, 16, 64};
  double seconds = 3;
  double rate = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--branches") {
      branches.clear();
      std::stringstream in(value);
      std::string item;
      while (std::getline(in, item, ',')) branches.push_back(std::stoi(item));
    }
    if (key == "--seconds") seconds = std::stod(value);
    if (key == "--rate") rate = std::stod(value);
  }
  char self[4096];
  const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) throw std::runtime_error("cannot find this executable");
  self[len] = '\0';

  const int most = *std::max_element(branches.begin(), branches.end());
  SinkRecord record = SinkRecord::create(static_cast<std::uint32_t>(most), 1024);
  std::vector<std::unique_ptr<ChildProcess>> hosts;
  std::vector<std::string> iors(static_cast<std::size_t>(most));
  // Up to four sinks share a process, and the last one takes the rest: 6 sinks become one process
  // with 4 and one with 2.
  for (int first = 0; first < most; first += 4) {
    const int count = std::min(4, most - first);
    hosts.push_back(
        startRole(self,
                  std::vector<std::string>{"sinks", "--record-fd", std::to_string(record.fd()), "--first",
                                           std::to_string(first), "--count", std::to_string(count)},
                  "/dev/null"));
    for (int i = 0; i < count; ++i) {
      std::string line;
      if (!hosts.back()->readLineStartingWith("IOR ", line, 10s))
        throw std::runtime_error("a sink process did not start");
      // The line reads "IOR <index> <ior>". For "IOR 12 ..." the space is found at 6, so the index
      // is the two characters from 4 and the reference starts at 7. Filing by that index makes the
      // order of the lines irrelevant.
      const std::size_t space = line.find(' ', 4);
      iors.at(std::stoul(line.substr(4, space - 4))) = line.substr(space + 1);
    }
  }
  CORBA::ORB_var orb = initBenchOrb("put-probe", 3000);
  {
    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf("puts of one sample to N sinks at %.0f samples/s for %.1f s per case, load %.1f\n", rate,
                seconds, load[0]);
    std::printf("%-11s %3s %10s %12s %9s %9s %8s\n", "mode", "N", "cpu/put", "switch/smp", "p50", "p99",
                "arrived%");
    for (int n : branches) {
      Sinks sinks;
      for (int i = 0; i < n; ++i) {
        CORBA::Object_var object = orb->string_to_object(iors[static_cast<std::size_t>(i)].c_str());
        sinks.push_back(RTC::InPortAny::_narrow(object.in()));
      }
      // Every arrival counts (the probe's samples carry no epoch, so the sinks file them as stale).
      const auto arrivals = [&record, n] {
        std::uint64_t total = 0;
        for (int i = 0; i < n; ++i) total += record.counters(static_cast<std::uint32_t>(i)).stale.load();
        return total;
      };
      // The counters only grow, so each case is counted as the difference from the last reading.
      // It is taken before the first warm-up put, which is why ModeResult::puts includes the
      // warm-up.
      std::uint64_t before = arrivals();
      const auto print = [&](const char* mode, const ModeResult& r) {
        // Oneway requests may still be on their way: give them a moment before counting.
        std::this_thread::sleep_for(200ms);
        const std::uint64_t now = arrivals();
        const double expected = static_cast<double>(r.puts);
        std::printf("%-11s %3d %10.1f %12.1f %9.0f %9.0f %8.1f\n", mode, n, r.cpuPerPutUs,
                    r.switchesPerSample, r.round.p50, r.round.p99,
                    expected > 0 ? static_cast<double>(now - before) * 100 / expected : 0);
        before = now;
        std::fflush(stdout);
      };
      {
        // The extra block ends the worker threads before the next mode is measured.
        ThreadPerSink threads(sinks);
        print("threads",
              measureMode(sinks.size(), rate, seconds, [&](const CORBA::Any& d) { threads.putAll(d); }));
      }
      print("sequential",
            measureMode(sinks.size(), rate, seconds, [&](const CORBA::Any& d) { putSequential(sinks, d); }));
      print("deferred",
            measureMode(sinks.size(), rate, seconds, [&](const CORBA::Any& d) { putDeferred(sinks, d); }));
      print("oneway",
            measureMode(sinks.size(), rate, seconds, [&](const CORBA::Any& d) { putOneway(sinks, d); }));
    }
  }
  for (auto& host : hosts) host->closeInput();
  hosts.clear();
  // Comes after the block above, so the sink references are released while the ORB still exists.
  // _retn() passes on the ownership, and the _var does not release the ORB a second time.
  destroyBenchOrb(orb._retn());
  return 0;
}

}  // namespace bench
