#include "bench/e2e/Driver.h"
#include "bench/e2e/TapRecorder.h"

#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bench/e2e/BenchOrb.h"
#include "bench/e2e/DdsTransport.h"
#include "bench/e2e/ProcStat.h"
#include "bench/e2e/RoleProcess.h"
#include "bench/e2e/Roudi.h"
#include "bench/e2e/SinkRecord.h"
#include "bench/e2e/Source.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

// Sinks per sink process: below omniORB's default of five connections to one server
// (maxGIOPConnectionPerServer), so a hub's concurrent pushes to one process never wait for a
// connection, and one process per sink is not needed.
constexpr std::uint32_t kSinksPerHost = 4;
constexpr std::uint32_t kCapacity = 1u << 17;  // samples per sink and trial
constexpr double kMaxSearchRate = 128000;
constexpr double kMinSearchRate = 50;

double loadAverage() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

HubConfig hubConfig(const std::string& label, const std::string& altVantrel) {
  const std::size_t at = label.find('@');
  const std::string base = label.substr(0, at);
  HubConfig config;
  if (base == "floor") {
    config = {"floor", HubKind::Floor, "", 0, "", ""};
  } else if (base == "defaults") {
    // vantrel as a user starts it: no ORB or connector option at all, the event context.
    config = {"defaults", HubKind::Vantrel, "event", 1000, "New", ""};
  } else if (base == "event") {
    // Two-way New connectors with the ORB's former defaults, for comparison with earlier runs.
    config = {"event", HubKind::Vantrel, "event", 1000, "New", ""};
    config.tcpOnly = true;
  } else if (base == "periodic") {
    config = {"periodic", HubKind::Vantrel, "periodic", 1000, "New", ""};
  } else if (base == "event-flush") {
    config = {"event-flush", HubKind::Vantrel, "event", 1000, "Flush", ""};
  } else if (base == "event-oneway") {
    config = {"event-oneway", HubKind::Vantrel, "event", 1000, "New", ""};
    config.pushCall = "oneway";
    config.tcpOnly = true;
  } else if (base == "periodic-oneway") {
    config = {"periodic-oneway", HubKind::Vantrel, "periodic", 1000, "New", ""};
    config.pushCall = "oneway";
    config.tcpOnly = true;
  } else if (base == "event-local" || base == "periodic-local") {
    // Oneway pushes over Unix-domain sockets: the source, the hub and the sinks all on this host.
    config = {base, HubKind::Vantrel, base == "event-local" ? "event" : "periodic", 1000, "New", ""};
    config.pushCall = "oneway";
    config.localSocket = true;
  } else if (base == "dds") {
    config = {"dds", HubKind::Dds, "", 0, "", ""};
  } else if (base == "dds-shm") {
    config = {"dds-shm", HubKind::Dds, "", 0, "", ""};
    config.ddsSharedMemory = true;
  } else {
    throw std::runtime_error(
        "unknown hub \"" + label +
        "\" (floor, defaults, event, periodic, event-flush, event-oneway, periodic-oneway, event-local, "
        "periodic-local, dds, dds-shm; @alt for "
        "--alt-vantrel)");
  }
  if (at != std::string::npos) {
    if (label.substr(at) != "@alt" || config.kind != HubKind::Vantrel || altVantrel.empty()) {
      throw std::runtime_error("hub \"" + label + "\" needs a vantrel hub and --alt-vantrel");
    }
    config.label = label;
    config.program = altVantrel;
  }
  return config;
}

// Runs a thread that waits on a condition variable until each 1 ms deadline, for `seconds`, and
// returns its CPU time as a share of one core.
double measureTickFloor(double seconds) {
  double share = -1;
  std::thread tick([&] {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    timespec c0{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(seconds));
    for (auto deadline = start + 1ms; deadline < end; deadline += 1ms) {
      never.wait_until(lock, deadline, [] { return false; });
    }
    timespec c1{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    const double cpu =
        static_cast<double>(c1.tv_sec - c0.tv_sec) + static_cast<double>(c1.tv_nsec - c0.tv_nsec) / 1e9;
    share = cpu / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  tick.join();
  return share;
}

class Plan {
  // The DDS side of one road: the driver's participant (the source's writer) and the sink processes.
  struct DdsSide {
    dds_domainid_t domain;
    std::unique_ptr<DdsParticipant> participant;
    std::vector<std::unique_ptr<ChildProcess>> hosts;
  };

 public:
  explicit Plan(const DriverOptions& options)
      : options_(options), record_(SinkRecord::create(totalSinks(options), kCapacity)) {}
  ~Plan() { removeLocalSocketDir(socketDir_); }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  RunResults run() {
    RunResults results;
    results.options = options_;
    results.loadBefore = loadAverage();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& label : options_.hubs) {
      configs_.push_back(hubConfig(label, options_.altVantrel));
      configs_.back().ddsDomain = dds(configs_.back()).domain;
      if (configs_.back().localSocket) {
        if (socketDir_.empty())
          throw std::runtime_error("no directory for the run's Unix-domain sockets in /tmp");
        configs_.back().localSocketDir = socketDir_;
      }
    }
    results.tickFloorCoreShare = measureTickFloor(options_.idleSeconds);
    // The source reaches a hub with orb.local_socket through its socket, and the sinks publish
    // theirs for such hubs; the others only know TCP (orb.local_socket off), as before.
    orb_ = initBenchOrb("bench-driver", 3000, socketDir_);
    startSinks();

    // Reference: the source straight into one sink, no hub in between.
    if (std::find(options_.branches.begin(), options_.branches.end(), 1) != options_.branches.end()) {
      results.rows.push_back(measure({"direct", HubKind::Direct, "", 0, "", ""}, 1));
    }
    // Branch count outside, hub inside: the three hubs of one N run back to back, so a change in
    // the machine's load hits them alike.
    for (int n : options_.branches) {
      for (const auto& config : configs_) results.rows.push_back(measure(config, n));
    }
    if (options_.freeze) {
      for (const auto& config : configs_) {
        // The quick run freezes one sink of the hub at its defaults only.
        if (config.kind == HubKind::Vantrel && (config.subscription == "New") &&
            ((config.ecKind == "event" && config.pushCall.empty() && !config.tcpOnly) || !options_.quick)) {
          results.freezes.push_back(measureFreeze(config));
        }
      }
    }
    if (options_.tapCost) {
      for (const auto& config : configs_) {
        if (config.kind == HubKind::Vantrel && config.subscription == "New" && config.ecKind == "event" &&
            config.pushCall.empty() && !config.tcpOnly) {
          results.tapCosts.push_back(measureTapCost(config));
        }
      }
    }
    for (auto& host : hosts_) host->closeInput();  // all leave at once, not one after the other
    for (auto& side : dds_) {
      for (auto& host : side.hosts) host->closeInput();
    }
    hosts_.clear();
    for (auto& side : dds_) {
      side.hosts.clear();
      side.participant.reset();
    }
    destroyBenchOrb(orb_._retn());
    removeLocalSocketDir(socketDir_);
    socketDir_.clear();
    results.loadAfter = loadAverage();
    results.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return results;
  }

 private:
  static std::uint32_t totalSinks(const DriverOptions& options) {
    int most = 4;
    for (int n : options.branches) most = std::max(most, n);
    return static_cast<std::uint32_t>(most) + 1;  // and one alone in its process, to be frozen
  }

  void startSinks() {
    const std::uint32_t shared = record_.sinkCount() - 1;
    for (std::uint32_t first = 0; first < record_.sinkCount(); first += kSinksPerHost) {
      // The last sink lives alone, so that stopping its process stops no other sink.
      const std::uint32_t count = first >= shared ? 1 : std::min(kSinksPerHost, shared - first);
      startSinkHost(first, count);
      if (first + count == shared) {
        startSinkHost(shared, 1);
        break;
      }
    }
    soloSink_ = shared;
  }

  void startSinkHost(std::uint32_t first, std::uint32_t count) {
    auto host = startRole(options_.self,
                          std::vector<std::string>{"sinks", "--record-fd", std::to_string(record_.fd()),
                                                   "--first", std::to_string(first), "--count",
                                                   std::to_string(count), "--socket-dir", socketDir_},
                          options_.logDir + "/sinks.log");
    iors_.resize(record_.sinkCount());
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string line;
      if (!host->readLineStartingWith("IOR ", line, 10s))
        throw std::runtime_error("a sink process did not start");
      const std::size_t space = line.find(' ', 4);
      iors_.at(std::stoul(line.substr(4, space - 4))) = line.substr(space + 1);
    }
    hostOf_.resize(record_.sinkCount());
    for (std::uint32_t i = 0; i < count; ++i) hostOf_[first + i] = host.get();
    hosts_.push_back(std::move(host));
  }

  // The DDS sinks of one road, started with its first row and kept for the run: readers of every
  // branch topic, in processes of kSinksPerHost like the CORBA sinks, recording into the same slots.
  void startDdsSinks(DdsSide& side, DdsRoad road) {
    if (side.participant) return;
    side.participant = std::make_unique<DdsParticipant>(side.domain, road);
    // Every branch's slot; the last one, the CORBA sink kept alone to be frozen, needs no reader.
    const std::uint32_t branches = record_.sinkCount() - 1;
    for (std::uint32_t first = 0; first < branches; first += kSinksPerHost) {
      const std::uint32_t count = std::min(kSinksPerHost, branches - first);
      side.hosts.push_back(startRole(
          options_.self,
          std::vector<std::string>{"dds-sinks", "--record-fd", std::to_string(record_.fd()), "--domain",
                                   std::to_string(side.domain), "--first", std::to_string(first), "--count",
                                   std::to_string(count), "--shm", road == DdsRoad::SharedMemory ? "1" : "0"},
          options_.logDir + "/dds-sinks.log"));
    }
    std::string line;
    for (auto& host : side.hosts) {
      if (!host->readLineStartingWith("ready", line, 10s))
        throw std::runtime_error("a DDS sink process did not start (see " + options_.logDir +
                                 "/dds-sinks.log)");
    }
  }

  std::unique_ptr<Hub> startHub(const HubConfig& config, const std::vector<std::uint32_t>& sinks) {
    std::vector<std::string> iors;
    for (auto s : sinks) iors.push_back(iors_.at(s));
    const std::string log =
        options_.logDir + "/hub-" + config.label + "-" + std::to_string(sinks.size()) + ".log";
    return std::make_unique<Hub>(config, iors, orb_.in(), options_.self, log);
  }

  TrialStats trial(Source& source, const std::vector<std::uint32_t>& sinks, double rate, double seconds) {
    const std::uint32_t epoch = record_.beginEpoch(dirty_);
    const SendResult send = source.run(rate, seconds, epoch, kCapacity);
    dirty_ = std::max<std::uint64_t>(dirty_, send.sent + send.failed);
    awaitQuiet(record_, sinks, send.sent + send.failed, options_.quick ? 50ms : 150ms, 5s);
    return evaluate(record_, sinks, send);
  }

  static bool lossless(const TrialStats& t, double rate) {
    // 5 % below the offered rate: the source itself stalls now and then on a shared machine.
    return t.lost == 0 && t.duplicates == 0 && t.send.failed == 0 && t.send.rate() >= 0.95 * rate;
  }

  double searchMaxRate(Source& source, const std::vector<std::uint32_t>& sinks, RowResult& row) {
    // A rate passes when one of its attempts is lossless: on a shared machine a single stall of a
    // few milliseconds anywhere costs a sample at any rate, and the search is after what the hub
    // sustains, not after the rarest stall.
    const int attempts = options_.quick ? 1 : 2;
    const auto pass = [&](double rate) {
      for (int i = 0; i < attempts; ++i) {
        const bool ok = lossless(trial(source, sinks, rate, options_.trialSeconds), rate);
        row.searchTrials.emplace_back(rate, ok);
        if (ok) return true;
      }
      return false;
    };
    double lo = 0;
    double hi = 0;
    for (double rate = 1000; rate <= kMaxSearchRate; rate *= 2) {
      if (!pass(rate)) {
        hi = rate;
        break;
      }
      lo = rate;
    }
    if (lo == 0) {
      for (double rate = hi / 2; rate >= kMinSearchRate; rate /= 2) {
        if (pass(rate)) {
          lo = rate;
          break;
        }
        hi = rate;
      }
    }
    for (int i = 0; i < options_.bisectSteps && lo > 0 && hi > 0; ++i) {
      const double mid = (lo + hi) / 2;
      (pass(mid) ? lo : hi) = mid;
    }
    return lo;
  }

  RowResult measure(const HubConfig& config, int n) {
    std::fprintf(stderr, "bench: %-8s N=%-3d ...", config.label.c_str(), n);
    std::fflush(stderr);
    RowResult row;
    row.hub = config.label;
    row.branches = n;
    std::vector<std::uint32_t> sinks;
    for (int i = 0; i < n; ++i) sinks.push_back(static_cast<std::uint32_t>(i));
    if (config.ddsSharedMemory && !roudiReady()) {
      row.skipped = roudiWhyNot_;
      std::fprintf(stderr, " skipped: %s\n", row.skipped.c_str());
      return row;
    }
    // The DDS hub waits for its source's writer before it reports ready, so the writer comes first.
    std::unique_ptr<DdsEntity> ddsInput;
    if (config.kind == HubKind::Dds) {
      DdsSide& side = dds(config);
      startDdsSinks(side, config.ddsSharedMemory ? DdsRoad::SharedMemory : DdsRoad::Udp);
      ddsInput = std::make_unique<DdsEntity>(side.participant->writer(kDdsInputTopic));
    }
    auto hub = startHub(config, sinks);
    Source source = ddsInput ? Source(ddsSend(ddsInput->get())) : Source(hub->input());
    if (ddsInput && !awaitDdsReaders(ddsInput->get(), 1, 10s))
      throw std::runtime_error("the DDS hub's reader never matched the source");
    const pid_t pid = hub->pid();

    const bool idle = pid > 0 && (!options_.quick || config.ecKind == "periodic");
    if (idle) {
      // Let start-up settle (connections, first cycles) before the idle window.
      std::this_thread::sleep_for(options_.quick ? 100ms : 500ms);
      // The bare 1 kHz thread runs here meanwhile, so that the hub's idle cost and its floor are
      // measured under the same load.
      const std::int64_t cpu0 = processCpuNs(pid);
      const std::int64_t t0 = monotonicNs();
      row.idleFloorCoreShare = measureTickFloor(options_.idleSeconds);
      row.idleCoreShare =
          static_cast<double>(processCpuNs(pid) - cpu0) / static_cast<double>(monotonicNs() - t0);
    }

    trial(source, sinks, options_.fixedRate, options_.warmupSeconds);
    const std::int64_t cpu0 = pid > 0 ? processCpuNs(pid) : 0;
    const std::int64_t t0 = monotonicNs();
    row.fixed = trial(source, sinks, options_.fixedRate, options_.fixedSeconds);
    if (!options_.latencyDir.empty()) {
      const std::string path =
          options_.latencyDir + "/latency-" + config.label + "-" + std::to_string(n) + ".txt";
      if (!writeLatencies(record_, sinks, row.fixed.send, path))
        throw std::runtime_error("cannot write " + path + " (does --latency-dir exist?)");
    }
    if (pid > 0) {
      const double cpu = static_cast<double>(processCpuNs(pid) - cpu0);
      row.cpuCoreShare = cpu / static_cast<double>(monotonicNs() - t0);
      if (row.fixed.deliveries > 0)
        row.cpuPerForwardUs = cpu / 1000.0 / static_cast<double>(row.fixed.deliveries);
      row.rssKb = processRssKb(pid);
      row.threads = processThreads(pid);
    }
    const bool search = options_.rateSearch && (!options_.quick || n == 4 || config.kind == HubKind::Direct);
    if (search) row.maxLosslessRate = searchMaxRate(source, sinks, row);
    hub->stop();
    std::fprintf(stderr, " p50 %.0f us, p99 %.0f us, lost %llu, max rate %.0f/s\n", row.fixed.each.p50,
                 row.fixed.each.p99, static_cast<unsigned long long>(row.fixed.lost), row.maxLosslessRate);
    return row;
  }

  FreezeResult measureFreeze(const HubConfig& config) {
    std::fprintf(stderr, "bench: %-8s N=4 with a frozen sink ...", config.label.c_str());
    std::fflush(stderr);
    FreezeResult result;
    result.hub = config.label;
    const std::vector<std::uint32_t> live = {0, 1, 2};
    auto hub = startHub(config, {0, 1, 2, soloSink_});
    Source source(hub->input());
    trial(source, live, options_.fixedRate, options_.warmupSeconds);
    result.baseline = trial(source, live, options_.fixedRate, options_.freezeSeconds);
    ChildProcess* frozen = hostOf_.at(soloSink_);
    frozen->signal(SIGSTOP);
    result.frozen = trial(source, live, options_.fixedRate, options_.freezeSeconds);
    frozen->signal(SIGCONT);
    hub->stop();
    std::fprintf(stderr, " p99 %.0f us -> %.0f us\n", result.baseline.each.p99, result.frozen.each.p99);
    return result;
  }

  static Source::Send ddsSend(dds_entity_t writer) {
    return [writer](const RTC::TimedOdometry& s) {
      const BenchDds_Odometry sample{s.tm.sec, s.tm.nsec, s.x, s.y, s.theta};
      return dds_write(writer, &sample) >= 0;
    };
  }

  TapCostResult measureTapCost(const HubConfig& config) {
    std::fprintf(stderr, "bench: %-8s N=4 with a recording running ...", config.label.c_str());
    std::fflush(stderr);
    TapCostResult result;
    result.hub = config.label;
    result.branches = 4;
    const std::vector<std::uint32_t> sinks = {0, 1, 2, 3};
    auto hub = startHub(config, sinks);
    Source source(hub->input());
    trial(source, sinks, options_.fixedRate, options_.warmupSeconds);
    result.baseline = trial(source, sinks, options_.fixedRate, options_.freezeSeconds);
    {
      TapRecorder recorder(hub->component(),
                           {"OdometryIn", "OdometryOut0", "OdometryOut1", "OdometryOut2", "OdometryOut3"},
                           options_.logDir + "/tap-cost-" + config.label + ".mcap");
      recorder.start();
      result.recording = trial(source, sinks, options_.fixedRate, options_.freezeSeconds);
      recorder.stop();
      result.recorded = recorder.recorded();
      result.dropped = recorder.dropped();
    }
    hub->stop();
    std::fprintf(stderr, " p50 %.0f -> %.0f us, p99 %.0f -> %.0f us\n", result.baseline.each.p50,
                 result.recording.each.p50, result.baseline.each.p99, result.recording.each.p99);
    return result;
  }

  DdsSide& dds(const HubConfig& config) { return dds_[config.ddsSharedMemory ? 1 : 0]; }

  // RouDi for the shared-memory rows, started at the first of them; false (with the reason kept)
  // when it cannot be, and those rows are skipped.
  bool roudiReady() {
    if (!roudiTried_) {
      roudiTried_ = true;
      roudiWhyNot_ = startRoudiForThisProcess(options_.self, options_.logDir + "/roudi.log");
    }
    return roudiWhyNot_.empty();
  }

  DriverOptions options_;
  std::string socketDir_ = makeLocalSocketDir();
  DdsSide dds_[2] = {{pickDdsDomain(DdsRoad::Udp), nullptr, {}},
                     {pickDdsDomain(DdsRoad::SharedMemory), nullptr, {}}};
  bool roudiTried_ = false;
  std::string roudiWhyNot_;
  std::vector<HubConfig> configs_;
  SinkRecord record_;
  CORBA::ORB_var orb_;
  std::vector<std::unique_ptr<ChildProcess>> hosts_;
  std::vector<ChildProcess*> hostOf_;
  std::vector<std::string> iors_;
  std::uint32_t soloSink_ = 0;
  std::uint64_t dirty_ = 0;  // slots written since the last clear (a new memfd is zeroed)
};

}  // namespace

RunResults runDriver(const DriverOptions& options) {
  // A child that dies must not take the driver with it through a write to its pipe.
  ::signal(SIGPIPE, SIG_IGN);
  Plan plan(options);
  return plan.run();
}

}  // namespace bench
