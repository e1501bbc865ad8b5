/*
 * Turns the figures of a finished run into verdicts, a text table and a JSON document. Everything
 * here reads RunResults and changes nothing in it. judgeTargets compares rows found by hub name
 * and branch count, mostly through ratio(), and both printReport and toJson call it afresh, so the
 * two outputs carry the same verdicts for the same results. A negative figure in a row stands for
 * one that was not obtained: the table shows a dash, and the targets are either left out or marked
 * as not measured.
 */
#include "bench/e2e/Report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <thread>

namespace bench {
namespace {

// Returns the first row for this hub and branch count that was not skipped, or nullptr, so callers
// treat a skipped hub like one that was not in the run. The pointer refers into r.rows and holds
// only as long as that vector is neither changed nor destroyed.
const RowResult* findRow(const RunResults& r, const std::string& hub, int n) {
  for (const auto& row : r.rows) {
    if (row.hub == hub && row.branches == n && row.skipped.empty()) return &row;
  }
  return nullptr;
}

// Takes the first "model name" line, so on a machine with several processors the first one listed
// speaks for all. Gives "unknown" when the file cannot be read or has no such line.
std::string cpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 10, "model name") == 0) {
      const auto colon = line.find(':');
      // Skips the colon and the blank after it: "model name : X" yields "X". A line without a
      // colon is returned whole.
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "unknown";
}

// The time is UTC, as the trailing Z says. The text takes 20 characters and a terminator, well
// within the buffer.
std::string isoNow() {
  char text[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return text;
}

// Builds a target from value / base. A base of zero or less, or a negative value, gives measured =
// false and value 0 instead of a division by zero, and such a target can never count as met. For
// example 230 over 200 with limit 1.15 sits right at the bound, while 260 over 200 gives 1.3 and
// misses it.
Target ratio(const std::string& name, double value, double base, double limit, bool atMost) {
  Target t;
  t.name = name;
  t.limit = limit;
  t.atMost = atMost;
  t.measured = base > 0 && value >= 0;
  t.value = t.measured ? value / base : 0;
  return t;
}

// The _us suffixes hold because latencies are kept in microseconds throughout, as the table's
// heading also states.
nlohmann::json percentilesJson(const Percentiles& p) {
  return {{"count", p.count}, {"p50_us", p.p50}, {"p90_us", p.p90}, {"p99_us", p.p99}, {"max_us", p.max}};
}

// One shape for every trial, whether fixed-rate, frozen-sink or tap-cost, so a reader of the JSON
// needs a single parser. A trial of zero seconds reports 0 forwarded per second rather than
// dividing by zero.
nlohmann::json trialJson(const TrialStats& t) {
  return {{"sent", t.send.sent},
          {"failed_puts", t.send.failed},
          {"seconds", t.send.seconds},
          {"sent_per_s", t.send.rate()},
          {"forwarded_per_s", t.send.seconds > 0 ? static_cast<double>(t.deliveries) / t.send.seconds : 0},
          {"sinks", t.sinks},
          {"deliveries", t.deliveries},
          {"lost", t.lost},
          {"lost_at_hub", t.lostAtHub},
          {"duplicated", t.duplicates},
          {"stale", t.stale},
          {"latency_each_sink", percentilesJson(t.each)},
          {"latency_last_sink", percentilesJson(t.last)},
          {"per_sink_p50_us", t.sinkP50},
          {"per_sink_p99_us", t.sinkP99}};
}

}  // namespace

// Pairs are looked up anew for each comparison, and a comparison with a missing side adds no
// target at all, so the length of the result depends on which hubs ran. The branch list must not
// be empty, because front() is called on it.
std::vector<Target> judgeTargets(const RunResults& r) {
  std::vector<Target> targets;
  // The hubs of this build, then those of --alt-vantrel when the run has them.
  for (const std::string suffix : {"", "@alt"}) {
    const std::string event = "event" + suffix;
    const std::string periodic = "periodic" + suffix;
    // Only the first branch count decides whether this suffix is judged: when none of these three
    // hubs has a usable row there, the whole suffix is passed over, including its rows at larger
    // N.
    if (findRow(r, event, r.options.branches.front()) == nullptr &&
        findRow(r, periodic, r.options.branches.front()) == nullptr &&
        findRow(r, "defaults" + suffix, r.options.branches.front()) == nullptr) {
      continue;
    }
    for (int n : r.options.branches) {
      const RowResult* f = findRow(r, "floor", n);
      const RowResult* e = findRow(r, event, n);
      if (f == nullptr || e == nullptr) continue;
      targets.push_back(ratio(event + " p50 / floor p50, N=" + std::to_string(n), e->fixed.each.p50,
                              f->fixed.each.p50, 1.15, true));
      targets.push_back(ratio(event + " p99 / floor p99, N=" + std::to_string(n), e->fixed.each.p99,
                              f->fixed.each.p99, 1.5, true));
    }
    // This target exists only at N=4, so it needs that branch count in the run.
    if (const RowResult* f = findRow(r, "floor", 4)) {
      if (const RowResult* e = findRow(r, event, 4)) {
        // A negative rate means that no search was made. Leaving the target out here keeps a run
        // without searches from listing it as not measured.
        if (e->maxLosslessRate >= 0 && f->maxLosslessRate >= 0) {
          targets.push_back(ratio(event + " highest lossless rate / floor's, N=4", e->maxLosslessRate,
                                  f->maxLosslessRate, 0.8, false));
        }
      }
    }
    for (int n : r.options.branches) {
      const RowResult* f = findRow(r, "floor", n);
      const RowResult* p = findRow(r, periodic, n);
      if (f == nullptr || p == nullptr) continue;
      Target t;
      t.name = periodic + " p50 - floor p50 (ms), N=" + std::to_string(n);
      // A difference, not a ratio, so ratio() does not fit: a negative result is legitimate here
      // and meets the limit. Microseconds become milliseconds, e.g. (700 - 200) / 1000 = 0.5,
      // within 0.55.
      t.value = (p->fixed.each.p50 - f->fixed.each.p50) / 1000.0;
      t.limit = 0.55;
      // Percentiles mean something only when samples arrived, so both trials need a non-zero
      // count.
      t.measured = p->fixed.each.count > 0 && f->fixed.each.count > 0;
      targets.push_back(t);
    }
    for (int n : r.options.branches) {
      const RowResult* p = findRow(r, periodic, n);
      if (p == nullptr || p->idleCoreShare < 0) continue;
      Target t;
      t.name = "idle " + periodic + " hub, % of a core, N=" + std::to_string(n);
      // The share is a fraction of one core: 0.008 becomes 0.8 %, under the limit of 1.
      t.value = p->idleCoreShare * 100;
      t.limit = 1.0;
      t.measured = true;
      targets.push_back(t);
    }
    // Against the DDS hub of the same run: latency, CPU per delivery, and what each loses at 1 kHz;
    // for the default connectors, for oneway ones, and for oneway ones over Unix-domain sockets.
    for (const std::string& hub : {event, "event-oneway" + suffix, "event-local" + suffix}) {
      for (int n : r.options.branches) {
        const RowResult* d = findRow(r, "dds", n);
        const RowResult* e = findRow(r, hub, n);
        if (d == nullptr || e == nullptr) continue;
        const std::string at = ", N=" + std::to_string(n);
        targets.push_back(
            ratio(hub + " p50 / dds p50" + at, e->fixed.each.p50, d->fixed.each.p50, 0.8, true));
        targets.push_back(
            ratio(hub + " p99 / dds p99" + at, e->fixed.each.p99, d->fixed.each.p99, 1.0, true));
        // With one sink the hub's cost of receiving a sample is carried by a single delivery, and
        // the bound is looser there: 1.5 at N=1 against 1.0 above it.
        targets.push_back(ratio(hub + " cpu/fwd / dds cpu/fwd" + at, e->cpuPerForwardUs, d->cpuPerForwardUs,
                                n == 1 ? 1.5 : 1.0, true));
        Target lost;
        // Loss is compared as a count, not through ratio(), because the DDS hub may have lost
        // nothing and a base of zero would leave the target unmeasured.
        lost.measured = true;
        lost.value = static_cast<double>(e->fixed.lost);
        if (n <= 16) {
          lost.name = hub + " lost (dds lost " + std::to_string(d->fixed.lost) + ")" + at;
          lost.limit = 0;
        } else {
          // Fewer than the DDS hub, or none when it lost none either.
          lost.name = hub + " lost, fewer than dds's " + std::to_string(d->fixed.lost) + at;
          // Targets are met at value <= limit, so "fewer than" needs one less: if dds lost 5, the
          // limit is 4. The zero case is separate, since a limit of -1 could never be met.
          lost.limit = d->fixed.lost > 0 ? static_cast<double>(d->fixed.lost) - 1 : 0;
        }
        targets.push_back(lost);
      }
    }
    // vantrel at its defaults against both DDS hubs of the same run, each with its own bound.
    const std::string defaults = "defaults" + suffix;
    for (int n : r.options.branches) {
      const RowResult* e = findRow(r, defaults, n);
      if (e == nullptr) continue;
      const std::string at = ", N=" + std::to_string(n);
      // Bounds against one DDS hub: cpu applies for N above 1, cpuAtOne for N=1, and p50 to the
      // median latency at every N. The p99 bound is 1.0 for both hubs and so is not a field.
      struct Against {
        const char* hub;
        double cpu;
        double cpuAtOne;
        double p50;
      };
      // Stays at -1 until a DDS row is found, which separates "no DDS hub ran" from "one ran and
      // lost nothing". With losses of 12 and 3 it ends at 3, the limit used below.
      double fewestLost = -1;
      for (const Against& a : {Against{"dds", 0.5, 1.0, 0.8}, Against{"dds-shm", 1.0, 1.5, 1.0}}) {
        const RowResult* d = findRow(r, a.hub, n);
        if (d == nullptr) continue;
        const std::string vs = std::string(" / ") + a.hub;
        targets.push_back(ratio(defaults + " cpu/fwd" + vs + at, e->cpuPerForwardUs, d->cpuPerForwardUs,
                                n == 1 ? a.cpuAtOne : a.cpu, true));
        targets.push_back(
            ratio(defaults + " p50" + vs + at, e->fixed.each.p50, d->fixed.each.p50, a.p50, true));
        targets.push_back(
            ratio(defaults + " p99" + vs + at, e->fixed.each.p99, d->fixed.each.p99, 1.0, true));
        const double lost = static_cast<double>(d->fixed.lost);
        if (fewestLost < 0 || lost < fewestLost) fewestLost = lost;
      }
      if (fewestLost >= 0) {
        Target lost;
        lost.measured = true;
        lost.name = defaults + " lost, at most the DDS hubs' fewest" + at;
        lost.value = static_cast<double>(e->fixed.lost);
        lost.limit = fewestLost;
        targets.push_back(lost);
      }
    }
    for (int n : r.options.branches) {
      const RowResult* p = findRow(r, periodic, n);
      if (p == nullptr || p->idleCoreShare < 0) continue;
      // The floor measured for the row itself is preferred, and the run-wide one stands in when
      // the row has none. For example, an idle share of 0.0105 over a floor of 0.01 gives 1.05,
      // within 1.1.
      targets.push_back(
          ratio("idle " + periodic + " hub / bare 1 kHz thread, N=" + std::to_string(n), p->idleCoreShare,
                p->idleFloorCoreShare > 0 ? p->idleFloorCoreShare : r.tickFloorCoreShare, 1.1, true));
    }
    // Checks that memory grows little with the number of sinks. It needs rows for both N=1 and
    // N=64; a resident size that was not obtained makes ratio() mark the target as not measured.
    for (const std::string& hub : {event, periodic}) {
      const RowResult* one = findRow(r, hub, 1);
      const RowResult* many = findRow(r, hub, 64);
      if (one == nullptr || many == nullptr) continue;
      targets.push_back(ratio(hub + " RSS N=64 / RSS N=1", static_cast<double>(many->rssKb),
                              static_cast<double>(one->rssKb), 1.5, true));
    }
  }
  // Outside the suffix loop, so each freeze is judged once; its hub field already says which hub
  // it was.
  for (const auto& f : r.freezes) {
    targets.push_back(ratio(f.hub + " live sinks' p99, one frozen / none, N=4", f.frozen.each.p99,
                            f.baseline.each.p99, 1.2, true));
  }
  return targets;
}

// Writes to out without closing it, and flushes at the end. micro may be any JSON value: its
// section appears only for an object that has "benchmarks".
void printReport(const RunResults& r, const nlohmann::json& micro, std::FILE* out) {
  const auto& o = r.options;
  std::fprintf(out, "\nVantrel benchmark%s: %u cores (%s), load %.1f -> %.1f, %.0f s\n",
               o.quick ? " (quick)" : "", std::thread::hardware_concurrency(), cpuModel().c_str(),
               r.loadBefore, r.loadAfter, r.seconds);
  std::fprintf(
      out, "a bare thread waking at 1000 Hz costs %.2f %% of a core here (the floor of an idle 1 kHz hub)\n",
      r.tickFloorCoreShare * 100);
  std::fprintf(
      out, "source -> hub -> N sinks at %.0f samples/s for %.1f s after %.1f s of warm-up; latency in us\n\n",
      o.fixedRate, o.fixedSeconds, o.warmupSeconds);
  std::fprintf(out, "%-12s %3s %7s %7s %7s %7s %7s %7s %7s %7s %6s %5s %4s %7s %6s %6s %6s %4s %10s\n", "hub",
               "N", "sent/s", "fwd/s", "p50", "p90", "p99", "max", "last50", "last99", "lost", "@hub", "dup",
               "cpu/fwd", "cpu%", "idle%", "rssMB", "thr", "lossless/s");
  // Puts a blank line wherever the branch count changes, but not before the first row. Rows are
  // printed in stored order, so they form groups only if they were stored grouped by N.
  int lastN = -1;
  for (const auto& row : r.rows) {
    if (row.branches != lastN && lastN != -1) std::fprintf(out, "\n");
    lastN = row.branches;
    if (!row.skipped.empty()) {
      std::fprintf(out, "%-12s %3d skipped: %s\n", row.hub.c_str(), row.branches, row.skipped.c_str());
      continue;
    }
    const TrialStats& t = row.fixed;
    // Counts deliveries, not samples: 1000 samples in one second that each reach 4 sinks give
    // 4000.
    const double fwd = t.send.seconds > 0 ? static_cast<double>(t.deliveries) / t.send.seconds : 0;
    // Each column starts as a dash and is overwritten only when its figure is not negative. They
    // are strings so that a dash and a number fit the same column width.
    char cpuFwd[16] = "-", cpu[16] = "-", idle[16] = "-", rss[16] = "-", thr[16] = "-", rate[16] = "-";
    if (row.cpuPerForwardUs >= 0) std::snprintf(cpuFwd, sizeof cpuFwd, "%.1f", row.cpuPerForwardUs);
    if (row.cpuCoreShare >= 0) std::snprintf(cpu, sizeof cpu, "%.1f", row.cpuCoreShare * 100);
    if (row.idleCoreShare >= 0) std::snprintf(idle, sizeof idle, "%.2f", row.idleCoreShare * 100);
    if (row.rssKb >= 0) std::snprintf(rss, sizeof rss, "%.1f", static_cast<double>(row.rssKb) / 1024.0);
    if (row.threads >= 0) std::snprintf(thr, sizeof thr, "%d", row.threads);
    if (row.maxLosslessRate >= 0) std::snprintf(rate, sizeof rate, "%.0f", row.maxLosslessRate);
    std::fprintf(out,
                 "%-12s %3d %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %6llu %5llu %4llu %7s %6s %6s "
                 "%6s %4s %10s\n",
                 row.hub.c_str(), row.branches, t.send.rate(), fwd, t.each.p50, t.each.p90, t.each.p99,
                 t.each.max, t.last.p50, t.last.p99, static_cast<unsigned long long>(t.lost),
                 static_cast<unsigned long long>(t.lostAtHub), static_cast<unsigned long long>(t.duplicates),
                 cpuFwd, cpu, idle, rss, thr, rate);
  }
  std::fprintf(
      out,
      "\nfwd/s: (sample, sink) deliveries per second; last50/last99: to the last sink of each sample;\n"
      "lost: (sample, sink) pairs that never arrived; @hub: samples that reached no sink at all;\n"
      "cpu/fwd: hub CPU us per delivery; cpu%%, idle%%: hub CPU as %% of one core, busy and idle (no data);\n"
      "lossless/s: highest offered rate with nothing lost, duplicated or pushed back (\"-\": not "
      "searched)\n");

  for (const auto& f : r.freezes) {
    std::fprintf(
        out,
        "\nfrozen sink (%s, N=4, sink 3 stopped): live sinks p50 %.0f -> %.0f us, p99 %.0f -> %.0f us, "
        "max %.0f -> %.0f us, lost %llu -> %llu\n",
        f.hub.c_str(), f.baseline.each.p50, f.frozen.each.p50, f.baseline.each.p99, f.frozen.each.p99,
        f.baseline.each.max, f.frozen.each.max, static_cast<unsigned long long>(f.baseline.lost),
        static_cast<unsigned long long>(f.frozen.lost));
  }

  for (const auto& t : r.tapCosts) {
    std::fprintf(out,
                 "\ntap cost (%s, N=%d, recording the in-port and every out-port): p50 %.0f -> %.0f us, "
                 "p99 %.0f -> %.0f us, lost %llu -> %llu; recorded %llu samples, %llu dropped\n",
                 t.hub.c_str(), t.branches, t.baseline.each.p50, t.recording.each.p50, t.baseline.each.p99,
                 t.recording.each.p99, static_cast<unsigned long long>(t.baseline.lost),
                 static_cast<unsigned long long>(t.recording.lost),
                 static_cast<unsigned long long>(t.recorded), static_cast<unsigned long long>(t.dropped));
  }

  std::fprintf(out, "\ntargets (this run):\n");
  for (const auto& t : judgeTargets(r)) {
    // measured is tested first because met() is also false for an unmeasured target, which would
    // otherwise be printed as MISSED.
    std::fprintf(out, "  %-52s %8.2f  %s %-5.2f %s\n", t.name.c_str(), t.value,
                 t.atMost ? "<=" : ">=", t.limit,
                 !t.measured ? "not measured"
                 : t.met()   ? "met"
                             : "MISSED");
  }

  if (micro.is_object() && micro.contains("benchmarks")) {
    std::fprintf(out, "\nmicro benchmarks (ns per operation, wall time):\n");
    for (const auto& b : micro["benchmarks"]) {
      // Keeps the entries for actual runs and drops those of another run type, such as aggregates.
      // An entry that names no type counts as a run.
      if (b.value("run_type", "iteration") != "iteration") continue;
      std::fprintf(out, "  %-44s %10.1f\n", b.value("name", "?").c_str(), b.value("real_time", 0.0));
    }
  }
  std::fflush(out);
}

// Objects are written as lists of pairs: nlohmann::json makes an object of a braced list only when
// each element is a two-element list starting with a string. Breaking that pattern in one entry
// would silently turn the whole object into an array.
nlohmann::json toJson(const RunResults& r, const nlohmann::json& micro) {
  // Zeroed first, so the kernel release is an empty string if uname fails.
  utsname u{};
  ::uname(&u);
  const auto& o = r.options;
  nlohmann::json j;
  j["when"] = isoNow();
  j["machine"] = {{"cores", std::thread::hardware_concurrency()},
                  {"cpu", cpuModel()},
                  {"kernel", std::string(u.release)},
                  {"load_before", r.loadBefore},
                  {"load_after", r.loadAfter}};
  j["options"] = {{"quick", o.quick},
                  {"branches", o.branches},
                  {"fixed_rate", o.fixedRate},
                  {"warmup_s", o.warmupSeconds},
                  {"fixed_s", o.fixedSeconds},
                  {"trial_s", o.trialSeconds},
                  {"bisect_steps", o.bisectSteps},
                  {"idle_s", o.idleSeconds},
                  {"freeze_s", o.freezeSeconds}};
  j["seconds"] = r.seconds;
  j["tick_floor_core_share"] = r.tickFloorCoreShare;
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : r.rows) {
    nlohmann::json search = nlohmann::json::array();
    for (const auto& [rate, ok] : row.searchTrials) search.push_back({{"rate", rate}, {"lossless", ok}});
    // A skipped row carries only its hub, N and the reason, so readers must check for "skipped"
    // before looking for figures.
    if (!row.skipped.empty()) {
      rows.push_back({{"hub", row.hub}, {"branches", row.branches}, {"skipped", row.skipped}});
      continue;
    }
    // Unlike the table, this writes figures as they stand: a negative one means not obtained and
    // must not be averaged or plotted.
    rows.push_back({{"hub", row.hub},
                    {"branches", row.branches},
                    {"fixed_rate", trialJson(row.fixed)},
                    {"hub_cpu_us_per_forward", row.cpuPerForwardUs},
                    {"hub_cpu_core_share", row.cpuCoreShare},
                    {"hub_idle_core_share", row.idleCoreShare},
                    {"idle_floor_core_share", row.idleFloorCoreShare},
                    {"hub_rss_kb", row.rssKb},
                    {"hub_threads", row.threads},
                    {"max_lossless_rate", row.maxLosslessRate},
                    {"rate_search", search}});
  }
  j["e2e"] = rows;
  nlohmann::json freezes = nlohmann::json::array();
  for (const auto& f : r.freezes) {
    freezes.push_back({{"hub", f.hub}, {"baseline", trialJson(f.baseline)}, {"frozen", trialJson(f.frozen)}});
  }
  j["frozen_sink"] = freezes;
  nlohmann::json tapCosts = nlohmann::json::array();
  for (const auto& t : r.tapCosts) {
    tapCosts.push_back({{"hub", t.hub},
                        {"branches", t.branches},
                        {"baseline", trialJson(t.baseline)},
                        {"recording", trialJson(t.recording)},
                        {"recorded", t.recorded},
                        {"dropped", t.dropped}});
  }
  j["tap_cost"] = tapCosts;
  nlohmann::json targets = nlohmann::json::array();
  for (const auto& t : judgeTargets(r)) {
    targets.push_back({{"name", t.name},
                       {"value", t.value},
                       {"limit", t.limit},
                       {"at_most", t.atMost},
                       {"measured", t.measured},
                       {"met", t.met()}});
  }
  j["targets"] = targets;
  // The key is absent, not null, when there are no micro benchmark results.
  if (micro.is_object()) j["micro"] = micro;
  return j;
}

}  // namespace bench
