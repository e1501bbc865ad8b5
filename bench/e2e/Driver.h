#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/e2e/Hub.h"
#include "bench/e2e/Stats.h"

namespace bench {

struct DriverOptions {
  bool quick = false;
  std::string self;       // this executable, for the relay and sink roles
  std::string outJson;    // where the results go
  std::string microJson;  // Google Benchmark's JSON of the micro benchmarks, merged in when set
  std::string logDir;     // standard error of every child
  std::vector<int> branches = {1, 4, 16, 64};
  // Not 1000: at exactly the periodic context's rate the phase between source and context stays as
  // it happened to start for the whole run, and the periodic hub's latency would be that one
  // phase's (anything from 0 to 1 ms). At 990/s the phase sweeps the period ten times a second.
  double fixedRate = 990;
  double warmupSeconds = 1;
  double fixedSeconds = 10;
  double trialSeconds = 1.5;  // one step of the highest-lossless-rate search
  int bisectSteps = 4;
  double idleSeconds = 3;
  double freezeSeconds = 10;
  bool freeze = true;
  bool tapCost = true;
  bool rateSearch = true;
  // Hubs compared at every N: "floor", "defaults", "event", "periodic", "event-flush" (the event context
  // with Flush connectors: the branches' puts in the context's thread, no publisher thread),
  // "event-oneway" (oneway pushes), "event-local" (oneway pushes over Unix-domain sockets) and
  // "dds" (a hub of the same shape on Cyclone DDS, DdsHub.h), "dds-shm" (the same on shared memory).
  // "defaults" is vantrel started with no ORB or connector option (the event context): since
  // same-host peers meet over their Unix-domain sockets by default, "event" and "event-oneway" set
  // the ORB's former defaults (TCP only, 100 threads per connection) to stay comparable with older
  // runs. "dds-shm" is the DDS hub with iceoryx shared memory (Roudi.h; skipped without iox-roudi).
  std::vector<std::string> hubs = {"floor",       "defaults", "event", "event-oneway",
                                   "event-local", "periodic", "dds",   "dds-shm"};
  // Another vantrel executable (a build with a change to the hot path): its hubs are named with an
  // "@alt" suffix ("event@alt") and run in the same run, next to the ones of this build.
  std::string altVantrel;
  // Where each row's fixed-rate trial leaves every (sample, sink) latency, one file per row
  // (writeLatencies); empty: nowhere.
  std::string latencyDir;
};

// One hub at one branch count.
struct RowResult {
  std::string hub;
  int branches = 0;
  std::string skipped;          // why this row was not measured; empty when it was
  TrialStats fixed;             // at the fixed rate, after warm-up
  double cpuPerForwardUs = -1;  // the hub's CPU time per delivered (sample, sink) pair
  double cpuCoreShare = -1;     // the hub's CPU time / wall time during the fixed-rate run
  long rssKb = -1;              // the hub's RSS after the fixed-rate run
  int threads = -1;
  double idleCoreShare = -1;                          // connected, active, no data
  double idleFloorCoreShare = -1;                     // a bare 1 kHz thread, in the same window
  double maxLosslessRate = -1;                        // highest offered rate that lost nothing (samples/s)
  std::vector<std::pair<double, bool>> searchTrials;  // (rate, passed) in the order tried
};

// The frozen-sink case: three live sinks and one stopped (SIGSTOP) on a hub with four branches.
struct FreezeResult {
  std::string hub;
  TrialStats baseline;  // the three live sinks, the fourth running
  TrialStats frozen;    // the three live sinks, the fourth stopped
};

// What watching costs the hub: the same hub and sinks, without and then with a recording of its
// in-port and every out-port running (taps polled by a recorder writing an MCAP file).
struct TapCostResult {
  std::string hub;
  int branches = 0;
  TrialStats baseline;
  TrialStats recording;
  std::uint64_t recorded = 0;
  std::uint64_t dropped = 0;
};

struct RunResults {
  DriverOptions options;
  std::vector<RowResult> rows;
  std::vector<FreezeResult> freezes;
  std::vector<TapCostResult> tapCosts;
  // What a bare thread that wakes at 1000 Hz (a condition variable's timed wait, as the periodic
  // context does) costs on this machine, as a share of one core: the floor of any idle 1 kHz hub.
  double tickFloorCoreShare = -1;
  double loadBefore = 0;
  double loadAfter = 0;
  double seconds = 0;
};

// Runs the whole plan in this process (the source) with every other role in child processes.
// Throws std::runtime_error when a role cannot be started.
RunResults runDriver(const DriverOptions& options);

}  // namespace bench
