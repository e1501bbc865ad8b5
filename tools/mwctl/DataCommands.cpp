// echo, pub: samples from and to running ports, through a port of mwctl's own.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>

#include "tools/client/Connection.h"
#include "tools/client/SignalWaker.h"
#include "tools/common/SampleClock.h"
#include "tools/mwctl/AnyPut.h"
#include "tools/mwctl/Context.h"
#include "tools/mwctl/JsonText.h"
#include "tools/mwctl/LocalPeer.h"
#include "tools/mwctl/PortType.h"
#include "tools/mwctl/PortWatch.h"

namespace vantrel::tools {
namespace {

using Clock = std::chrono::steady_clock;
using vantrel::tools::ClockKind;

// When a receiving or sending command ends: after --count samples, after --duration seconds, or at
// Ctrl-C, whichever comes first.
struct RunLimits {
  std::uint64_t count = 0;  // 0: no limit
  double duration = 0;      // seconds; 0: no limit
  std::string clock = "monotonic";
};

void addLimits(CLI::App* cmd, RunLimits& limits, const char* countHelp) {
  cmd->add_option("--count", limits.count, countHelp);
  cmd->add_option("--duration", limits.duration, "stop after this many seconds (default: at Ctrl-C)")
      ->check(CLI::PositiveNumber)
      ->type_name("S");
  cmd->add_option("--clock", limits.clock, "clock of the stamps: monotonic (same machine) or realtime")
      ->check(CLI::IsMember({"monotonic", "realtime"}))
      ->capture_default_str();
}

Clock::time_point endOf(const RunLimits& limits, Clock::time_point start) {
  return limits.duration > 0
             ? start +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.duration))
             : Clock::time_point::max();
}

std::chrono::milliseconds until(Clock::time_point when) {
  const auto now = Clock::now();
  if (when <= now) return std::chrono::milliseconds(0);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(when - now) + std::chrono::milliseconds(1);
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
                vantrel::tools::formatStamp(s.tm).c_str(), static_cast<long long>(latencyUs));
  return text;
}

// Members as nested JSON ({"tm": {"sec": 3, ...}, "path": [{"x": ...}]}): numbers where the text
// is one, else strings.
nlohmann::json fieldsJson(const std::vector<vantrel::tools::SampleField>& fields) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& field : fields) {
    std::string pointer = "/";
    for (const char c : field.name) {
      if (c == '.' || c == '[') {
        pointer += '/';
      } else if (c != ']') {
        pointer += c;
      }
    }
    const char* text = field.value.c_str();
    char* end = nullptr;
    nlohmann::json value = field.value;
    if (field.value == "[]") {
      value = nlohmann::json::array();
    } else if (const long long integer = std::strtoll(text, &end, 10); !field.value.empty() && *end == '\0') {
      value = integer;
    } else if (const unsigned long long large = std::strtoull(text, &end, 10);
               !field.value.empty() && *end == '\0' && field.value[0] != '-') {
      value = large;
    } else if (const double number = std::strtod(text, &end);
               !field.value.empty() && *end == '\0' && std::isfinite(number)) {
      value = number;
    }
    doc[nlohmann::json::json_pointer(pointer)] = value;
  }
  return doc;
}

// One line for a sample of a type other than odometry; empty when the octets do not decode.
std::string genericLine(const vantrel::tools::DynamicSampleCodec& codec,
                        const vantrel::tools::TappedSample& tapped, bool json) {
  CORBA::Any sample;
  std::string reason;
  if (!codec.fromEncapsulation(tapped.cdr.data(), tapped.cdr.size(), sample, reason)) return std::string();
  const auto fields = codec.fields(sample);
  return json ? jsonText(fieldsJson(fields)) : vantrel::tools::fieldsLine(fields);
}

int runEcho(Context& ctx, const std::string& address, const RunLimits& limits) {
  const ClockKind clock = *vantrel::tools::parseClockKind(limits.clock);
  SignalWaker waker;
  PortWatch watch(ctx, address);
  const bool json = ctx.json();
  const auto end = endOf(limits, Clock::now());
  std::uint64_t printed = 0;
  std::uint64_t droppedSeen = 0;
  while (!waker.interrupted() && Clock::now() < end) {
    const auto wait = std::min<std::chrono::milliseconds>(until(end), std::chrono::milliseconds(200));
    for (const auto& tapped : watch.poll(1024, static_cast<std::uint32_t>(wait.count()))) {
      if (!watch.odometry()) {
        const std::string line = genericLine(*watch.codec(), tapped, json);
        if (line.empty()) continue;
        std::cout << line << "\n";
        if (++printed == limits.count && limits.count != 0) break;
        continue;
      }
      if (!tapped.decoded) continue;
      const std::int64_t latency = vantrel::tools::microsSince(tapped.sample.tm, clock);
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
  std::vector<std::string> values;  // x y theta of odometry, or MEMBER=VALUE of any type
  RunLimits limits;
};

// Odometry's x y theta as the three numbers given; false when the values are not three numbers.
bool odometryValues(const std::vector<std::string>& values, RTC::TimedOdometry& sample) {
  if (values.size() != 3) return false;
  double parsed[3];
  for (std::size_t i = 0; i < 3; ++i) {
    char* end = nullptr;
    parsed[i] = std::strtod(values[i].c_str(), &end);
    if (values[i].empty() || *end != '\0') return false;
  }
  sample.x = parsed[0];
  sample.y = parsed[1];
  sample.theta = parsed[2];
  return true;
}

// The samples of pub: the members given, stamped with the send time unless the stamp was given.
class SampleMaker {
 public:
  SampleMaker(const vantrel::tools::DynamicSampleCodec& codec, std::vector<std::string> assignments)
      : codec_(codec), assignments_(std::move(assignments)) {
    const std::string& stamp = codec.stampMember();
    stamped_ = !stamp.empty();
    for (const auto& a : assignments_) {
      if (a.rfind(stamp + ".", 0) == 0 || a.rfind(stamp + "=", 0) == 0) stamped_ = false;
    }
    sample(RTC::Time{});  // refuses a wrong member before anything is connected
  }
  CORBA::Any sample(const RTC::Time& now) const {
    std::vector<std::string> all = assignments_;
    if (stamped_) {
      all.push_back(codec_.stampMember() + ".sec=" + std::to_string(now.sec));
      all.push_back(codec_.stampMember() + ".nsec=" + std::to_string(now.nsec));
    }
    try {
      return codec_.fromAssignments(all);
    } catch (const std::invalid_argument& e) {
      throw ToolError(std::string("pub: ") + e.what());
    }
  }

 private:
  const vantrel::tools::DynamicSampleCodec& codec_;
  std::vector<std::string> assignments_;
  bool stamped_ = false;
};

// Calls send() at --rate until --count, --duration or Ctrl-C; returns how often it did.
std::uint64_t pace(const PubOptions& options, SignalWaker& waker, const std::function<void()>& send) {
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.rate));
  const auto start = Clock::now();
  const auto end = endOf(options.limits, start);
  auto next = start;
  std::uint64_t sent = 0;
  while (!waker.interrupted() && (options.limits.count == 0 || sent < options.limits.count)) {
    const auto now = Clock::now();
    if (now >= end) break;
    if (now < next) {
      waker.wait(until(std::min(next, end)));
      continue;
    }
    send();
    ++sent;
    next += period;
    if (next < Clock::now()) next = Clock::now() + period;  // fell behind: skip, never burst
  }
  return sent;
}

int runPub(Context& ctx, const PubOptions& options) {
  PortType target = portType(ctx, options.port);
  const Port port = target.port;
  if (port.type == "DataOutPort") {
    throw ToolError(port.display + " is an out-port: pub writes into in-ports");
  }
  RTC::TimedOdometry odometry{};
  if (!target.codec && !odometryValues(options.values, odometry)) {
    // Odometry by its members: made through its type code like any other type.
    target.codec =
        std::make_unique<vantrel::tools::DynamicSampleCodec>(ctx.orb().orb(), RTC::_tc_TimedOdometry);
  }
  const ClockKind clock = *vantrel::tools::parseClockKind(options.limits.clock);
  SignalWaker waker;
  std::uint64_t sent = 0;
  if (target.codec) {
    if (std::none_of(options.values.begin(), options.values.end(),
                     [](const std::string& v) { return v.find('=') != std::string::npos; })) {
      std::string members;
      for (const auto& field : target.codec->fields(target.codec->fromAssignments({}))) {
        members += (members.empty() ? "" : " ") + field.name + "=...";
      }
      throw ToolError(port.display + " carries " + target.codec->schemaName() +
                      ": give MEMBER=VALUE pairs (" + members + ")");
    }
    const SampleMaker maker(*target.codec, options.values);
    AnyPut put(ctx, port, "mwctl");
    sent = pace(options, waker, [&] { put.put(maker.sample(vantrel::tools::stampNow(clock))); });
  } else {
    ctx.orb().serve();
    auto peer = LocalPeer::withOutPort();
    ConnectorRequest request;
    request.name = "mwctl";
    request.dataflow = "Push";
    request.subscription = "Flush";  // sent in this thread: the rate is ours, not a publisher's
    const Connection connection = connectPorts(peer->port(), port, request, ctx.timeoutMs());
    sent = pace(options, waker, [&] {
      odometry.tm = vantrel::tools::stampNow(clock);
      peer->write(odometry);
    });
    disconnectQuietly(port, connection.id);
    peer.reset();
  }
  ctx.emit({{"port", port.display}, {"published", sent}},
           "published " + std::to_string(sent) + " samples to " + port.display);
  return 0;
}

constexpr const char* kWatchNote =
    "It watches the port through its component's tap: every sample the port writes (out-port) or receives\n"
    "(in-port) is copied for mwctl, and the port's own connectors still get every sample; echo never takes\n"
    "one away. If mwctl cannot keep up, it says how many samples it did not show.";

}  // namespace

void addDataCommands(CLI::App& app, Action& action) {
  auto echo = std::make_shared<std::pair<std::string, RunLimits>>();
  CLI::App* echoCmd = app.add_subcommand("echo", "print the samples of a port as they come");
  echoCmd->add_option("port", echo->first, "an out-port or in-port")->required()->type_name("COMP.PORT");
  addLimits(echoCmd, echo->second, "stop after this many samples");
  echoCmd->footer(
      std::string(
          "One line per sample: odometry as x, y, theta, stamp, latency_us (now minus stamp on --clock);\n"
          "any other type as MEMBER=VALUE pairs in declaration order (nested: tm.sec=...).\n") +
      kWatchNote);
  echoCmd->callback(
      [echo, &action] { action = [echo](Context& ctx) { return runEcho(ctx, echo->first, echo->second); }; });

  auto pub = std::make_shared<PubOptions>();
  CLI::App* pubCmd = app.add_subcommand("pub", "write samples into an in-port at a rate");
  pubCmd->add_option("port", pub->port, "an in-port")->required()->type_name("COMP.PORT");
  pubCmd->add_option("--rate", pub->rate, "samples per second")
      ->check(CLI::Range(0.001, 100000.0))
      ->capture_default_str();
  pubCmd
      ->add_option("values", pub->values,
                   "x y theta of every odometry sample, or MEMBER=VALUE pairs of any type (tm.sec=3, v=0.5)")
      ->required()
      ->type_name("VALUE...");
  addLimits(pubCmd, pub->limits, "stop after this many samples");
  pubCmd->footer(
      "Each sample is stamped with the send time on --clock (unless its stamp members are given); members "
      "not\n"
      "given are 0. Connected push/flush: sent in mwctl's thread.");
  pubCmd->callback([pub, &action] { action = [pub](Context& ctx) { return runPub(ctx, *pub); }; });
}

}  // namespace vantrel::tools
