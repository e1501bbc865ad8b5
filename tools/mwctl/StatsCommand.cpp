// stats: the counters a component keeps about its own traffic, live. Reads them with get_statistics;
// it attaches nothing to the ports, so it never changes what it measures.
#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <memory>

#include "tools/client/Address.h"
#include "tools/client/SignalWaker.h"
#include "tools/mwctl/Context.h"
#include "tools/mwctl/CounterReport.h"
#include "tools/mwctl/JsonText.h"

namespace vantrel::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Zero for duration or count means no limit. The option check admits only positive durations, so a
// zero there is always the default.
struct StatsOptions {
  std::string target;  // COMP or COMP.PORT
  double interval = 1;
  double duration = 0;
  unsigned count = 0;
  bool once = false;
};

// COMP.PORT when a '.' follows the last '/' (or, without '/', appears at all), else COMP.
PortAddress splitTarget(const std::string& target) {
  // A stringified reference is taken whole, with no search for a port name in it.
  if (target.rfind("IOR:", 0) == 0) return {target, ""};
  const auto slash = target.rfind('/');
  const auto dot = target.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {target, ""};
  return splitPortAddress(target);
}

int runStats(Context& ctx, const StatsOptions& options) {
  const PortAddress target = splitTarget(options.target);
  const Component component = ctx.resolver().component(target.component);
  const int timeout = ctx.timeoutMs();
  // Each reading is cut down to the wanted port in the same way, so the two snapshots that a
  // report compares cover the same selection.
  auto read = [&] {
    RTC::ComponentStats_var stats =
        remote(component.site, timeout, [&] { return component.ref->get_statistics(); });
    if (!keepPort(stats.inout(), target.port)) {
      throw ToolError("no port " + target.port + " on " + component.instance +
                      " (its ports: " + portNames(stats.in()) + ")");
    }
    return stats;
  };
  // Keeps a blank line between text reports but none before the first.
  bool first = true;
  auto print = [&](const RTC::ComponentStats& now, const RTC::ComponentStats* earlier) {
    if (ctx.json()) {
      std::cout << jsonText(countersJson(component.display, now, earlier)) << std::endl;
    } else {
      std::cout << (first ? "" : "\n") << countersText(component.display, now, earlier) << std::flush;
    }
    first = false;
  };

  // This baseline is read before the clock starts. It also brings out an unknown port or a failing
  // component at once, not after the first interval.
  RTC::ComponentStats_var earlier = read();
  // With no earlier snapshot to compare, the report shows totals; interval, count and duration
  // play no part.
  if (options.once) {
    print(earlier.in(), nullptr);
    return 0;
  }
  SignalWaker waker;
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.interval));
  const auto start = Clock::now();
  // Without a duration the end is the clock's maximum, so the loop's end test does not fire and
  // std::min picks next.
  const auto end = options.duration > 0 ? start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(options.duration))
                                        : Clock::time_point::max();
  auto next = start + period;
  // The header has no increment because passes that only wait must not count as reports.
  for (unsigned reports = 0; options.count == 0 || reports < options.count;) {
    const auto now = Clock::now();
    // The end is tested before the due time: with an interval of 1 and a duration of 3, reports
    // come at 1 s and 2 s, and the pass at 3 s leaves the loop.
    if (waker.interrupted() || now >= end) break;
    if (now < next) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(next, end) - now);
      // The cast drops fractions of a millisecond, so 0.4 ms left would become a wait of zero and
      // the loop would spin; the extra millisecond prevents that. Waking early does no harm, as
      // the pass starts over and looks at the clock again.
      waker.wait(left + std::chrono::milliseconds(1));
      continue;
    }
    RTC::ComponentStats_var later = read();
    print(later.in(), &earlier.in());
    if (!std::cout) break;  // the reader went away
    // Hands the snapshot over without a deep copy; the previous one is freed by the assignment.
    earlier = later._retn();
    ++reports;
    // Counting from the due time, not from now, keeps the time a read takes from adding up as
    // drift.
    next += period;
    // With a period of 1 s, a report due at 5 s that is done at 7.3 s would leave 6 s as the next
    // due time; it becomes 8.3 s instead.
    if (next < Clock::now()) next = Clock::now() + period;  // fell behind: skip, never burst
  }
  return 0;
}

}  // namespace

void addStatsCommand(CLI::App& app, Action& action) {
  auto stats = std::make_shared<StatsOptions>();
  CLI::App* cmd = app.add_subcommand(
      "stats", "what a component's connectors and ports delivered, live: sent, failed, call latency, health");
  cmd->add_option("target", stats->target, "a component, or one of its ports")
      ->required()
      ->type_name("COMP[.PORT]");
  cmd->add_option("--interval", stats->interval, "seconds between reports")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  cmd->add_option("--count", stats->count, "stop after this many reports");
  cmd->add_option("--duration", stats->duration, "stop after this many seconds (default: at Ctrl-C)")
      ->check(CLI::PositiveNumber)
      ->type_name("S");
  cmd->add_flag("--once", stats->once, "print the totals so far at once and end");
  cmd->footer(
      "Reads the counters the component keeps (get_statistics): it connects nothing, so it takes no samples\n"
      "away. Each report gives the change per second since the previous one (the first after --interval):\n"
      "per port received/s, refused, served/s; per connector written, sent, skipped and failed per second,\n"
      "call latency p50/p90/p99 of the interval and its health. A push connector is counted by its\n"
      "out-port, a pull connector by its in-port: look at the other end for the rest. --json: one line per\n"
      "report with the IDL field names; end-to-end latency and gaps are what odom-sink measures.");
  // Parsing only stores the action, which runs later with a Context. The shared pointer keeps the
  // options alive after this function returns, while action is held by reference and must outlive
  // the parsing.
  cmd->callback([stats, &action] { action = [stats](Context& ctx) { return runStats(ctx, *stats); }; });
}

}  // namespace vantrel::tools
