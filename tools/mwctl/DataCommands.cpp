// echo, pub: samples from and to running ports, through a port of mwctl's own.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "tools/client/Connection.h"
#include "tools/client/SignalWaker.h"
#include "tools/common/SampleClock.h"
#include "tools/mwctl/Context.h"
#include "tools/mwctl/JsonText.h"
#include "tools/mwctl/LocalPeer.h"
#include "tools/mwctl/PortWatch.h"

namespace vantrel::tools {
namespace {

using Clock = std::chrono::steady_clock;

// When a receiving or sending command ends: after --count samples, after --duration seconds, or at
// Ctrl-C, whichever comes first.
struct RunLimits {
  std::uint64_t count = 0;  // 0: no limit
  double duration = 0;      // seconds; 0: no limit
  std::string clock = "monotonic";
};

// Binds the options straight to the fields of limits, so the struct must still exist when the
// command line is parsed; callers pass a member of an object held by a shared_ptr. The checks here
// carry weight later: the clock name is dereferenced after parsing without another test.
void addLimits(CLI::App* cmd, RunLimits& limits, const char* countHelp) {
  cmd->add_option("--count", limits.count, countHelp);
  cmd->add_option("--duration", limits.duration, "stop after this many seconds (default: at Ctrl-C)")
      ->check(CLI::PositiveNumber)
      ->type_name("S");
  cmd->add_option("--clock", limits.clock, "clock of the stamps: monotonic (same machine) or realtime")
      ->check(CLI::IsMember({"monotonic", "realtime"}))
      ->capture_default_str();
}

// Without --duration the end is time_point::max(), so callers compare and take minimums with it
// and need no special case for an endless run.
Clock::time_point endOf(const RunLimits& limits, Clock::time_point start) {
  return limits.duration > 0
             ? start +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.duration))
             : Clock::time_point::max();
}

// Time left, rounded up to whole milliseconds. The cast truncates, so with 0.4 ms left it gives 0
// and a waiting caller would spin; the added millisecond makes that 1. A moment already past gives
// 0.
std::chrono::milliseconds until(Clock::time_point when) {
  const auto now = Clock::now();
  if (when <= now) return std::chrono::milliseconds(0);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(when - now) + std::chrono::milliseconds(1);
  // An endless run has a huge distance to its end. The cap of 86400000 ms keeps the count within
  // 32 bits; callers loop and ask again, so a shorter wait does no harm.
  return std::min(left, std::chrono::milliseconds(24 * 3600 * 1000));
}

nlohmann::json sampleJson(const RTC::TimedOdometry& s, std::int64_t latencyUs) {
  return {{"stamp", {{"sec", s.tm.sec}, {"nsec", s.tm.nsec}}},
          {"x", s.x},
          {"y", s.y},
          {"theta", s.theta},
          {"latency_us", latencyUs}};
}

std::string sampleText(const RTC::TimedOdometry& s, std::int64_t latencyUs) {
  char text[256];
  std::snprintf(text, sizeof text, "x=%.6g y=%.6g theta=%.6g stamp=%s latency_us=%lld", s.x, s.y, s.theta,
                formatStamp(s.tm).c_str(), static_cast<long long>(latencyUs));
  return text;
}

int runEcho(Context& ctx, const std::string& address, const RunLimits& limits) {
  const ClockKind clock = *parseClockKind(limits.clock);
  SignalWaker waker;
  PortWatch watch(ctx, address);
  const bool json = ctx.json();
  const auto end = endOf(limits, Clock::now());
  std::uint64_t printed = 0;
  std::uint64_t droppedSeen = 0;
  while (!waker.interrupted() && Clock::now() < end) {
    const auto wait = std::min<std::chrono::milliseconds>(until(end), std::chrono::milliseconds(200));
    for (const auto& tapped : watch.poll(1024, static_cast<std::uint32_t>(wait.count()))) {
      if (!tapped.decoded) continue;
      const std::int64_t latency = microsSince(tapped.sample.tm, clock);
      std::cout << (json ? jsonText(sampleJson(tapped.sample, latency)) : sampleText(tapped.sample, latency))
                << "\n";
      if (++printed == limits.count && limits.count != 0) break;
    }
    std::cout.flush();
    if (!std::cout || (limits.count != 0 && printed >= limits.count)) break;
    if (watch.dropped() != droppedSeen) {
      std::cerr << "mwctl: " << watch.dropped() - droppedSeen
                << " samples not shown (the terminal did not keep up)\n";
      droppedSeen = watch.dropped();
    }
  }
  return 0;
}

struct PubOptions {
  std::string port;
  double rate = 10;
  double x = 0, y = 0, theta = 0;
  RunLimits limits;
};

int runPub(Context& ctx, const PubOptions& options) {
  const Port port = ctx.resolver().port(options.port);
  if (port.type == "DataOutPort") {
    throw ToolError(port.display + " is an out-port: pub writes into in-ports");
  }
  const ClockKind clock = *parseClockKind(options.limits.clock);
  SignalWaker waker;
  ctx.orb().serve();
  auto peer = LocalPeer::withOutPort();
  ConnectorRequest request;
  request.name = "mwctl";
  request.dataflow = "Push";
  request.subscription = "Flush";  // sent in this thread: the rate is ours, not a publisher's
  const Connection connection = connectPorts(peer->port(), port, request, ctx.timeoutMs());

  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.rate));
  const auto start = Clock::now();
  const auto end = endOf(options.limits, start);
  auto next = start;
  std::uint64_t sent = 0;
  RTC::TimedOdometry sample{};
  sample.x = options.x;
  sample.y = options.y;
  sample.theta = options.theta;
  while (!waker.interrupted() && (options.limits.count == 0 || sent < options.limits.count)) {
    const auto now = Clock::now();
    if (now >= end) break;
    if (now < next) {
      waker.wait(until(std::min(next, end)));
      continue;
    }
    sample.tm = stampNow(clock);
    peer->write(sample);
    ++sent;
    next += period;
    if (next < Clock::now()) next = Clock::now() + period;  // fell behind: skip, never burst
  }
  disconnectQuietly(port, connection.id);
  peer.reset();
  ctx.emit({{"port", port.display}, {"published", sent}},
           "published " + std::to_string(sent) + " samples to " + port.display);
  return 0;
}

constexpr const char* kWatchNote =
    "It watches the port through its component's tap: every sample the port writes (out-port) or receives\n"
    "(in-port) is copied for mwctl, and the port's own connectors still get every sample; echo never takes\n"
    "one away. If mwctl cannot keep up, it says how many samples it did not show.";

}  // namespace

// Parsing only stores a closure in action; main runs it later. The shared_ptr captured in each
// closure keeps the parsed options alive after this function has returned.
void addDataCommands(CLI::App& app, Action& action) {
  auto echo = std::make_shared<std::pair<std::string, RunLimits>>();
  CLI::App* echoCmd = app.add_subcommand("echo", "print the samples of a port as they come");
  echoCmd->add_option("port", echo->first, "an out-port or in-port")->required()->type_name("COMP.PORT");
  addLimits(echoCmd, echo->second, "stop after this many samples");
  echoCmd->footer(
      std::string("One line per sample: x, y, theta, stamp, latency_us (now minus stamp on --clock).\n") +
      kWatchNote);
  echoCmd->callback(
      [echo, &action] { action = [echo](Context& ctx) { return runEcho(ctx, echo->first, echo->second); }; });

  auto pub = std::make_shared<PubOptions>();
  CLI::App* pubCmd = app.add_subcommand("pub", "write samples into an in-port at a rate");
  pubCmd->add_option("port", pub->port, "an in-port")->required()->type_name("COMP.PORT");
  pubCmd->add_option("--rate", pub->rate, "samples per second")
      ->check(CLI::Range(0.001, 100000.0))
      ->capture_default_str();
  pubCmd->add_option("x", pub->x, "x of every sample")->required();
  pubCmd->add_option("y", pub->y, "y of every sample")->required();
  pubCmd->add_option("theta", pub->theta, "theta of every sample")->required();
  addLimits(pubCmd, pub->limits, "stop after this many samples");
  pubCmd->footer(
      "Each sample is stamped with the send time on --clock. Connected push/flush: sent in mwctl's thread.");
  pubCmd->callback([pub, &action] { action = [pub](Context& ctx) { return runPub(ctx, *pub); }; });
}

}  // namespace vantrel::tools
