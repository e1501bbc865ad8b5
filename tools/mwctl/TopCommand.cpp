// top: every connector of the given processes in one table that refreshes, like top(1). Reads the
// counters the components keep (get_statistics), so it takes no sample from anyone.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>

#include "tools/client/PortViews.h"
#include "tools/client/SignalWaker.h"
#include "tools/mwctl/Context.h"
#include "tools/mwctl/JsonText.h"
#include "tools/mwctl/TargetWatch.h"
#include "tools/mwctl/TopView.h"

namespace vantrel::tools {
namespace {

using Clock = std::chrono::steady_clock;

struct TopOptions {
  std::vector<std::string> targets;
  std::vector<std::string> types;
  double interval = 1;
  unsigned count = 0;
  bool once = false;
};

// Each table is the difference between two rounds. The first round is read before the loop, and
// after each table the later round becomes the next earlier one, so the loop needs one new round
// per interval and consecutive tables leave no gap between them.
int runTop(Context& ctx, const TopOptions& options) {
  TargetWatch targets(ctx.resolver(), options.targets, options.types);
  targets.refresh();
  if (targets.components().empty()) {
    // Nothing answers at all: most likely a wrong address, said as the first target's reason.
    throw ToolError(targets.missing().empty() ? "no components found at " + options.targets.front()
                                              : targets.missing().front().second);
  }
  ConnectorEnds ends = findEnds(ctx.resolver(), targets.components());
  // Redraw in place on a terminal; a pipe or file gets one block per interval.
  const bool redraw = !ctx.json() && ::isatty(STDOUT_FILENO) == 1;
  // Zero means no limit, which is what count holds when --count is not given. --once wins over
  // --count.
  const unsigned reports = options.once ? 1 : options.count;

  SignalWaker waker;
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.interval));
  TopRound earlier = readTopRound(ctx, targets);
  auto next = Clock::now() + period;
  int drawnLines = 0;
  for (unsigned done = 0; reports == 0 || done < reports;) {
    if (waker.interrupted()) break;
    const auto now = Clock::now();
    if (now < next) {
      // The cast drops the fraction of a millisecond, so with 0.4 ms left the wait would be 0 and
      // the loop would spin; the added millisecond carries it past the deadline. An early wake-up
      // does no harm, as the loop checks the interrupt and the clock again.
      waker.wait(std::chrono::duration_cast<std::chrono::milliseconds>(next - now) +
                 std::chrono::milliseconds(1));
      continue;
    }
    // Must come before the round is read, so that components found just now are counted in it.
    // They have no earlier reading yet, so their rates are 0 in this table.
    const bool found = targets.refresh();
    TopRound later = readTopRound(ctx, targets);
    if (found || hasNewConnector(later, ends)) ends = findEnds(ctx.resolver(), targets.components());
    const auto rows = topRows(earlier, later, ends);
    if (ctx.json()) {
      std::cout << jsonText(topJson(rows, later, options.interval)) << std::endl;
    } else {
      const std::string table = topText(rows, later, options.interval);
      // In place: back over the previous table only, so what the terminal showed above it stays.
      if (redraw && drawnLines > 0) std::cout << "\033[" << drawnLines << "A\033[J";
      if (!redraw && done > 0) std::cout << "\n";
      std::cout << table << std::flush;
      // The number of newlines is how far the cursor must go up before the next table is drawn.
      drawnLines = static_cast<int>(std::count(table.begin(), table.end(), '\n'));
    }
    if (!std::cout) break;  // the reader went away
    earlier = std::move(later);
    ++done;
    // Counting from the old deadline, not from now, keeps the time spent reading and drawing out
    // of the schedule. With a 1 s period and a deadline at 10.0, a round done at 10.3 waits until
    // 11.0, while one done at 11.2 waits until 12.2.
    next += period;
    if (next < Clock::now()) next = Clock::now() + period;  // fell behind: skip, never burst
  }
  return 0;
}

}  // namespace

// A connector whose ends findEnds could not read stays absent here, so runTop reads the ends again
// at each table for as long as its counters still show it.
bool hasNewConnector(const TopRound& round, const ConnectorEnds& ends) {
  for (const auto& [address, stats] : round.stats) {
    for (CORBA::ULong p = 0; p < stats.ports.length(); ++p) {
      for (CORBA::ULong k = 0; k < stats.ports[p].connectors.length(); ++k) {
        if (ends.count(stats.ports[p].connectors[k].connector_id.in()) == 0) return true;
      }
    }
  }
  return false;
}

ConnectorEnds findEnds(Resolver& resolver, const std::vector<Component>& components) {
  ConnectorEnds ends;
  for (const auto& c : components) {
    try {
      // describePorts returns its whole result before the first end is stored, so a component
      // whose ports cannot be read adds no ends at all. A connector between two listed components
      // gets one entry from each side under the same id.
      for (const auto& view : describePorts(resolver, c)) {
        for (const auto& connector : view.connectors) {
          ends[connector.id].push_back(
              {c.display, c.instance, view.port.name, view.port.type, connector.peerName});
        }
      }
    } catch (const ToolError&) {
    }
  }
  return ends;
}

TopRound readTopRound(Context& ctx, const TargetWatch& targets) {
  TopRound round = readTopRound(ctx, targets.components());
  // A missing target gets no entry in stats, so topRows passes over it, and the text and JSON
  // output show it from unreachable.
  for (const auto& [target, reason] : targets.missing()) {
    round.components.push_back(target);
    round.unreachable.emplace(target, reason);
  }
  return round;
}

TopRound readTopRound(Context& ctx, const std::vector<Component>& components) {
  TopRound round;
  for (const auto& c : components) {
    round.components.push_back(c.display);
    try {
      RTC::ComponentStats_var stats =
          remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_statistics(); });
      // The map keeps its own copy, as the _var frees the reply at the end of this block.
      round.stats.emplace(c.display, stats.in());
    } catch (const ToolError& e) {
      round.unreachable.emplace(c.display, e.what());
    }
  }
  return round;
}

void addTopCommand(CLI::App& app, Action& action) {
  // CLI11 writes the parsed values into these fields after this function has returned, so the
  // options live on the heap and the callback shares ownership of them.
  auto top = std::make_shared<TopOptions>();
  CLI::App* cmd =
      app.add_subcommand("top", "every connector of the given processes in one live table, like top");
  cmd->add_option("targets", top->targets, "processes (HOST:PORT) or components (HOST:PORT/NAME)")
      ->required()
      ->type_name("ADDRESS...");
  cmd->add_option("--type", top->types, "also look for components of this type at each HOST:PORT");
  // The lower bound keeps the period above zero, which the deadline arithmetic in runTop depends
  // on.
  cmd->add_option("--interval", top->interval, "seconds each table covers")
      ->check(CLI::Range(0.1, 3600.0))
      ->capture_default_str();
  cmd->add_option("--count", top->count, "stop after this many tables (default: at Ctrl-C)")
      ->check(CLI::PositiveNumber);
  cmd->add_flag("--once", top->once, "one table, over one interval, then end");
  cmd->footer(
      "Every column of a row covers the same interval, the one the header names; SENT and FAILED are "
      "totals.\n"
      "SENT/S: what the connector delivered; RECV/S: what the receiving in-port stored, read in the same\n"
      "round (a pull connector's in-port stores a repeat of the newest sample as well); LOST: written to\n"
      "the out-port but not delivered (pull: failed fetches), with its share of what was written.\n"
      "CALL_P50/P99_US: the put or get call's latency, interpolated within its histogram bucket; the\n"
      "end-to-end latency is what odom-sink measures. On a terminal the table is redrawn in place; piped,\n"
      "one block per interval. --json: one line per interval.");
  // Parsing only stores the work in action; it runs when the caller invokes it with a Context.
  // action is captured by reference and so must outlive the parse.
  cmd->callback([top, &action] { action = [top](Context& ctx) { return runTop(ctx, *top); }; });
}

}  // namespace vantrel::tools
