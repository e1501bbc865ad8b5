// foxglove: a Foxglove WebSocket protocol server in front of running components. The main thread
// makes every remote call (ports, taps, parameters, connectors); the server's I/O thread talks to
// the clients. Watching goes through port taps only, so a client takes no sample from anyone and a
// slow client costs only its own messages.
#include "tools/foxglove/FoxgloveCommand.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "tools/client/PortViews.h"
#include "tools/client/SignalWaker.h"
#include "tools/foxglove/FoxgloveBridge.h"
#include "tools/foxglove/FoxgloveLog.h"
#include "tools/foxglove/FoxgloveServer.h"
#include "tools/mwctl/DashboardHttp.h"

namespace vantrel::tools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRound = std::chrono::milliseconds(20);     // tap polls: each tap is drained this often
constexpr auto kRefresh = std::chrono::seconds(1);         // ports, graph, subscribed parameters
constexpr auto kSoonest = std::chrono::milliseconds(200);  // a refresh brought forward by an ended tap
// Bounds the topics the bridge remembers over the whole run, not just those advertised at one
// moment.
constexpr std::size_t kMaxChannels = 1024;

// Defaults here are also what the help text shows for the options that capture them. A duration of
// 0 means no time limit.
struct FoxgloveOptions {
  std::vector<std::string> targets;
  std::vector<std::string> types;
  std::string listen = "127.0.0.1:8765";
  std::string profile = "vantrel";
  std::string frameId = "odom";
  std::string childFrameId = "base_link";
  std::vector<std::string> origins;
  bool allowInsecure = false;
  std::size_t clients = 8;
  std::size_t subscriptions = 256;
  std::size_t queueKb = 4096;
  double stallS = 10;
  double duration = 0;
};

void splitListen(const std::string& listen, std::string& host, int& port) {
  // The last colon separates the port, so an IPv6 host works: "[::1]:8765" gives the host "::1"
  // and the port 8765.
  const auto colon = listen.rfind(':');
  // -1 marks a port that is missing or not a number. stoi throws for the latter and leaves the
  // mark in place, so both end in the same error below.
  port = -1;
  try {
    port = colon == std::string::npos ? -1 : std::stoi(listen.substr(colon + 1));
  } catch (const std::exception&) {
  }
  // Also stops a value without a colon before the substr that follows. Port 0 passes; the address
  // printed later uses the port that start returns.
  if (port < 0 || port > 65535) throw ToolError("--listen \"" + listen + "\" is not HOST:PORT");
  host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";
}

int runFoxglove(Context& ctx, const FoxgloveOptions& options) {
  std::string host;
  int port = 0;
  splitListen(options.listen, host, port);
  // Tested on the bare host, after splitListen has removed the brackets and replaced "localhost".
  if (!isLoopbackName(host)) {
    // Clients set parameters: reachable from the network, anyone could drive the components.
    if (!options.allowInsecure) {
      throw ToolError("--listen " + options.listen +
                      " is reachable from other machines without TLS: use a loopback address (and an SSH "
                      "tunnel), or accept the risk with --allow-insecure");
    }
    foxgloveLog(
        "warning: listening on " + options.listen +
        ", reachable from other machines: anyone who can reach it sees the system and sets parameters");
  }
  const ChannelProfile profile = channelProfile(options.profile, options.frameId, options.childFrameId);

  // Declared before the server, whose wake callback holds a reference to it: locals are destroyed
  // in reverse order, so the waker outlives the server.
  SignalWaker waker;
  const Listing listing = collectComponents(ctx.resolver(), options.targets, options.types);
  if (listing.components.empty()) throw ToolError("no components found");

  FoxgloveServerOptions serverOptions;
  serverOptions.capabilities = {"parameters", "parametersSubscribe", "connectionGraph"};
  serverOptions.allowedOrigins = options.origins;
  serverOptions.limits.clients = options.clients;
  serverOptions.limits.subscriptionsPerClient = options.subscriptions;
  // The option counts units of 1024 bytes: the default 4096 allows 4194304 bytes per client.
  serverOptions.limits.queuedBytesPerClient = options.queueKb * 1024;
  // Seconds to milliseconds: the default 10 becomes 10000, and the largest accepted value, 3600,
  // becomes 3600000, which fits an int.
  serverOptions.limits.stallMs = static_cast<int>(options.stallS * 1000);
  serverOptions.wake = [&waker] { waker.notify(); };
  serverOptions.log = foxgloveLog;
  FoxgloveServer server(serverOptions);
  // Declared after the server, so it is destroyed first and detaches its taps while the server it
  // refers to still exists.
  FoxgloveBridge bridge(ctx, server, profile, listing.components, kMaxChannels);
  // Run before the server starts, so the first client already finds the channels and the line
  // printed below can count them.
  bridge.refreshPorts();
  int bound = 0;
  try {
    bound = server.start(host, port);
  } catch (const std::runtime_error& e) {
    throw ToolError(e.what());
  }
  // Puts the brackets back around an IPv6 host, without which its colons would run into the port.
  const std::string where =
      (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" + std::to_string(bound);
  std::printf("foxglove at ws://%s (profile %s, %zu channels; Ctrl-C stops)\n", where.c_str(),
              profile.name.c_str(), bridge.advertisedCount());
  // Into a pipe or file stdout is buffered in full, and a script waiting for the address would not
  // see it while the server runs.
  std::fflush(stdout);

  const auto start = Clock::now();
  // Without a duration the end is the clock's latest time point, so only an interrupt ends the
  // loop.
  const auto end = options.duration > 0 ? start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(options.duration))
                                        : Clock::time_point::max();
  auto nextRefresh = Clock::now() + kRefresh;
  bool graphWanted = false;
  while (!waker.interrupted() && Clock::now() < end) {
    // Each round serves requests, drains the taps and, when due, refreshes. All remote calls
    // happen in this one thread, so a slow component delays the whole round but the bridge's maps
    // need no lock.
    bridge.serve(server.takeRequests());
    // An ended tap brings the refresh forward to at most 200 ms from now: one due in 900 ms moves,
    // one due in 50 ms stays. As min keeps the earlier time, taps that end round after round
    // cannot push it back.
    if (bridge.pumpTaps()) nextRefresh = std::min(nextRefresh, Clock::now() + kSoonest);
    const bool graphNow = server.graphWanted();
    if (graphNow && !graphWanted) bridge.refreshGraph();  // a first subscriber sees it at once
    graphWanted = graphNow;
    if (Clock::now() >= nextRefresh) {
      // Ports go first because the graph is drawn from the channels this leaves advertised.
      bridge.refreshPorts();
      if (graphWanted) bridge.refreshGraph();
      bridge.refreshSubscribedParameters();
      // Counted from the end of the refresh, so when remote calls take longer than a second the
      // taps are still polled between two refreshes.
      nextRefresh = Clock::now() + kRefresh;
    }
    waker.wait(kRound);
  }
  // Stopped before the counters are read, so the summary covers the whole run.
  server.stop();

  const auto c = server.counters();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  nlohmann::json doc = {{"clients_served", c.clientsServed},
                        {"clients_refused", c.clientsRefused},
                        {"clients_dropped", c.clientsDropped},
                        {"messages_sent", c.messagesSent},
                        {"messages_lost", c.messagesLost},
                        {"tap_dropped", bridge.tapDropped()},
                        {"duration_s", seconds}};
  char line[256];
  std::snprintf(line, sizeof line,
                "served %llu clients in %.1f s: %llu messages sent, %llu lost to slow clients, %llu dropped "
                "by the taps",
                static_cast<unsigned long long>(c.clientsServed), seconds,
                static_cast<unsigned long long>(c.messagesSent),
                static_cast<unsigned long long>(c.messagesLost),
                static_cast<unsigned long long>(bridge.tapDropped()));
  ctx.emit(doc, line);
  return 0;
}

}  // namespace

void addFoxgloveCommand(CLI::App& app, Action& action) {
  // Shared because parsing fills the options after this function has returned; the callback and
  // the action each hold a copy of the pointer and keep them alive.
  auto o = std::make_shared<FoxgloveOptions>();
  CLI::App* cmd = app.add_subcommand(
      "foxglove", "serve the components' ports, parameters and graph to Foxglove (WebSocket protocol v1)");
  cmd->add_option("targets", o->targets, "processes (HOST:PORT) or components (HOST:PORT/NAME)")
      ->required()
      ->type_name("ADDRESS...");
  cmd->add_option("--listen", o->listen, "where clients connect (loopback unless you choose otherwise)")
      ->capture_default_str()
      ->type_name("HOST:PORT");
  cmd->add_option(
         "--profile", o->profile,
         "how channels are typed: vantrel (RTC::TimedOdometry, omgidl) or ros2 (nav_msgs/msg/Odometry)")
      ->capture_default_str();
  cmd->add_option("--frame-id", o->frameId, "ros2: header.frame_id")->capture_default_str();
  cmd->add_option("--child-frame-id", o->childFrameId, "ros2: child_frame_id")->capture_default_str();
  cmd->add_option("--type", o->types, "also look for components of this type at each HOST:PORT");
  cmd->add_option(
         "--allow-origin", o->origins,
         "a web page's origin that may connect besides this machine's (e.g. https://app.foxglove.dev)")
      ->type_name("ORIGIN");
  cmd->add_flag("--allow-insecure", o->allowInsecure,
                "accept a --listen address other machines reach (no TLS: they see and configure the system)");
  cmd->add_option("--max-clients", o->clients, "clients served at once")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  cmd->add_option("--max-subscriptions", o->subscriptions, "subscriptions per client")
      ->check(CLI::Range(1, 4096))
      ->capture_default_str();
  cmd->add_option("--client-queue-kb", o->queueKb,
                  "bytes queued for one client before its messages are dropped (counted)")
      ->check(CLI::Range(16, 1024 * 1024))
      ->capture_default_str();
  cmd->add_option("--stall-s", o->stallS, "a client whose queue stays full this long is disconnected")
      ->check(CLI::Range(1.0, 3600.0))
      ->capture_default_str();
  // Zero is refused on the command line, so the default 0 can only mean that the option was not
  // given.
  cmd->add_option("--duration", o->duration, "stop after this many seconds (default: at Ctrl-C)")
      ->check(CLI::PositiveNumber)
      ->type_name("S");
  cmd->footer(
      "Open Foxglove, choose \"Open connection\", \"Foxglove WebSocket\" and ws://HOST:PORT. Each odometry "
      "port\n"
      "of the components is a channel (topic COMPONENT.PORT); samples are read through port taps while a\n"
      "client subscribes. Parameters are COMPONENT.KEY of the components' configuration: a refused value\n"
      "comes back as an error status. The connection graph shows the connectors.");
  // Parsing only stores the action, which runs later once there is a Context. The callback keeps a
  // reference to the caller's action, so that must outlive the parsing.
  cmd->callback([o, &action] { action = [o](Context& ctx) { return runFoxglove(ctx, *o); }; });
}

}  // namespace vantrel::tools
