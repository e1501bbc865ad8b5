/*
 * Turns two rounds of counters into rows, and rows into text or JSON. topRows walks the ports of
 * the components that answered in the later round, matches each connector by id with its earlier
 * reading and takes the differences. The connector ends supply the name of the far side and lead
 * to the receiving in-port, whose arrivals come from the same two rounds. Both output functions
 * work from the finished rows and the later round's unreachable list, so the table and the JSON
 * rest on the same figures.
 */
#include "tools/mwctl/TopView.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "middleware/statistics/LatencyHistogram.h"
#include "tools/client/TextTable.h"
#include "tools/common/InterpolatedPercentile.h"
#include "tools/mwctl/CounterReport.h"

namespace vantrel::tools {
namespace {

using Count = unsigned long long;

// The counts are unsigned, so a counter that went back, as after a restart, would wrap to a huge
// number; it gives 0 instead. From 120 to 150 the result is 30, from 150 to 20 it is 0.
Count grown(Count later, Count earlier) { return later >= earlier ? later - earlier : 0; }
Count failures(const RTC::FailureCounts& f) { return f.timeout + f.transient + f.comm_failure + f.other; }

// Compares the full name, instance and port, such as "OdomSink0.OdometryIn". The pointer leads
// into the given stats and is valid only as long as the round that holds them.
const RTC::PortStats* findPort(const RTC::ComponentStats& stats, const std::string& fullName) {
  for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
    if (fullName == stats.ports[i].name.in()) return &stats.ports[i];
  }
  return nullptr;
}

// Takes a null port, so a component or port absent from the earlier round ends up as a connector
// without an earlier reading, with no extra check in the caller.
const RTC::ConnectorStats* findConnector(const RTC::PortStats* port, const std::string& id) {
  if (port == nullptr) return nullptr;
  for (CORBA::ULong i = 0; i < port->connectors.length(); ++i) {
    if (id == port->connectors[i].connector_id.in()) return &port->connectors[i];
  }
  return nullptr;
}

// Cuts at the first dot: "OdomSink0.OdometryIn" becomes "OdometryIn", and a name without a dot
// stays whole. ConnectorEnd holds this short form, so ports must be shortened before they are
// compared with it.
std::string shortPort(const std::string& fullName) {
  const auto dot = fullName.find('.');
  return dot == std::string::npos ? fullName : fullName.substr(dot + 1);
}

std::string fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

std::vector<TopRow> topRows(const TopRound& earlier, const TopRound& later, const ConnectorEnds& ends) {
  // An instance name that several components share ("OdomSink0" in every sink) is shown with its
  // address.
  std::map<std::string, int> instances;
  for (const auto& [address, stats] : later.stats) ++instances[stats.instance_name.in()];
  auto label = [&](const std::string& address, const std::string& instance, const std::string& port) {
    // An instance that no answering component has gets a count of 0 here, so a far end outside the
    // round is shown by its instance name.
    return (instances[instance] > 1 ? address : instance) + "." + port;
  };

  std::vector<TopRow> rows;
  for (const auto& address : later.components) {
    const auto found = later.stats.find(address);
    if (found == later.stats.end()) continue;
    const RTC::ComponentStats& now = found->second;
    const auto before = earlier.stats.find(address);
    const RTC::ComponentStats* then = before != earlier.stats.end() ? &before->second : nullptr;
    // Both times come from the counting component's own steady clock, so neither the time spent
    // reading other components nor a clock difference between hosts enters the rates. Without an
    // earlier reading this is 0, and the rate below is then set to 0 instead of dividing.
    const double seconds =
        then != nullptr ? static_cast<double>(now.now_steady_ns - then->now_steady_ns) / 1e9 : 0;
    const std::string instance = now.instance_name.in();
    for (CORBA::ULong p = 0; p < now.ports.length(); ++p) {
      const RTC::PortStats& port = now.ports[p];
      const RTC::PortStats* portThen = then != nullptr ? findPort(*then, port.name.in()) : nullptr;
      for (CORBA::ULong k = 0; k < port.connectors.length(); ++k) {
        const RTC::ConnectorStats& c = port.connectors[k];
        // Serves as the earlier reading of a connector that has none, so its differences equal its
        // totals. It is static because b refers to it.
        static const RTC::ConnectorStats kNone{};
        const RTC::ConnectorStats* cThen = findConnector(portThen, c.connector_id.in());
        const RTC::ConnectorStats& b = cThen != nullptr ? *cThen : kNone;
        const bool push = std::string(c.dataflow_type.in()) == "Push";
        // A push connector that an in-port lists (one over shared memory) is its reader's view: it
        // runs into this port, and it has a row of its own only when its writer's is not shown.
        const bool readerView = push && std::string(port.port_type.in()) == "DataInPort";
        // False for a pull connector and for a reader's view: in both, samples run into this port,
        // so it goes in the TO column.
        const bool sendsHere = push && !readerView;

        TopRow row;
        row.seconds = seconds;
        const std::string self = label(address, instance, shortPort(port.name.in()));
        // The far end: a port of another listed component with the same connector id, else its name.
        std::string far = "?";
        const ConnectorEnd* farEnd = nullptr;
        const auto e = ends.find(c.connector_id.in());
        if (e != ends.end()) {
          for (const auto& end : e->second) {
            // The list for an id may hold this very port as well as the far one. The port's own
            // entry supplies the peer's profile name as a fallback, and any other entry is taken
            // as the far end.
            if (end.component == address && end.port == shortPort(port.name.in())) {
              far = end.peerName;
            } else {
              farEnd = &end;
            }
          }
        }
        // The test is on this round's counters, not on the ends alone: a writer that did not
        // answer this time has no row, so the reader's row must stay or the connector would drop
        // out of the table.
        if (readerView && farEnd != nullptr && later.stats.count(farEnd->component) > 0) continue;
        if (farEnd != nullptr) far = label(farEnd->component, farEnd->instance, farEnd->port);
        row.from = sendsHere ? self : far;
        row.to = sendsHere ? far : self;
        const std::string subscription = c.subscription_type.in();
        row.kind = push ? "Push/" + (subscription.empty() ? std::string("New") : subscription) : "Pull";
        row.health = healthText(c.health);
        // rfind with position 0 matches only at the start of the text, so this is a prefix test.
        // The text is then replaced by the state and the reason alone.
        if (row.health.rfind("failing", 0) == 0) row.health = "failing: " + std::string(c.health.reason.in());

        // An adopted sample (written before the connector was made) is the connector's to send too.
        const Count written = grown(c.written + c.adopted, b.written + b.adopted);
        const Count sent = grown(c.sent, b.sent);
        const Count failed = grown(failures(c.failed), failures(b.failed));
        row.sentPerS = seconds > 0 ? static_cast<double>(sent) / seconds : 0;
        // A sample written while the previous interval's send was under way is sent in this one, so
        // one interval may deliver a little more than it was given: that is no negative loss.
        row.lost = push ? (written > sent ? written - sent : 0) : failed;
        // On a push connector, 200 written and 190 sent make 10 lost, which is 5.0 percent.
        // Nothing written gives 0 instead of a division by zero.
        row.lostPercent =
            written > 0 ? 100.0 * static_cast<double>(row.lost) / static_cast<double>(written) : 0;
        // The percentiles are taken from the difference of the two histograms, so they describe
        // this interval's calls and not the connector's whole life. Dividing by 1000 turns
        // nanoseconds into microseconds.
        const RTC::LatencyStats latency = RTC::LatencyHistogram::difference(c.latency, b.latency);
        row.calls = latency.count;
        row.p50Us = interpolatedPercentileNs(latency.buckets, 0.50, latency.max_ns) / 1000;
        row.p99Us = interpolatedPercentileNs(latency.buckets, 0.99, latency.max_ns) / 1000;
        row.totalSent = c.sent;
        row.totalFailed = failures(c.failed);

        // The receiving in-port, read in the same round as the connector's counters.
        const std::string inComponent = sendsHere ? (farEnd != nullptr ? farEnd->component : "") : address;
        // The ends hold short port names while findPort compares full ones, so the instance is put
        // back in front.
        const std::string inPort = sendsHere
                                       ? (farEnd != nullptr ? farEnd->instance + "." + farEnd->port : "")
                                       : std::string(port.name.in());
        const auto inNow = later.stats.find(inComponent);
        const auto inThen = earlier.stats.find(inComponent);
        // An empty component means that this side sends and the far end is not listed. In that
        // case, or when either reading is absent, receivedPerS keeps its -1.
        if (!inComponent.empty() && inNow != later.stats.end() && inThen != earlier.stats.end()) {
          const RTC::PortStats* a = findPort(inNow->second, inPort);
          const RTC::PortStats* z = findPort(inThen->second, inPort);
          // The in-port's component was read at another moment than the sender's, so its arrivals
          // are divided by its own interval: 105 arrivals over 1.05 s make 100 per second.
          const double inSeconds =
              static_cast<double>(inNow->second.now_steady_ns - inThen->second.now_steady_ns) / 1e9;
          if (a != nullptr && z != nullptr && inSeconds > 0) {
            row.receivedPerS = static_cast<double>(grown(a->received, z->received)) / inSeconds;
            std::set<std::string> feeding;
            // Collects the ids of the connectors that end at this in-port. A set counts an id once
            // however often it is listed, and more than one id means the arrivals are a sum over
            // several connectors.
            for (const auto& [id, list] : ends) {
              for (const auto& end : list) {
                if (end.component == inComponent && inPort == end.instance + "." + end.port)
                  feeding.insert(id);
              }
            }
            row.receiverShared = feeding.size() > 1;
          }
        }
        rows.push_back(std::move(row));
      }
    }
  }
  // Rows in the order samples flow: a connector out of a component that nothing listed feeds comes
  // before those out of components that are fed (the source's before the hub's).
  auto componentOf = [](const std::string& label) { return label.substr(0, label.rfind('.')); };
  std::set<std::string> fed;
  for (const auto& r : rows) fed.insert(componentOf(r.to));
  // Makes just two groups and keeps the listing order within each. For a source feeding a hub that
  // feeds a sink, the hub and the sink are fed, so the source's row comes first.
  std::stable_partition(rows.begin(), rows.end(),
                        [&](const TopRow& r) { return fed.count(componentOf(r.from)) == 0; });
  return rows;
}

std::string topText(const std::vector<TopRow>& rows, const TopRound& later, double intervalS) {
  char clock[16] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  std::string text = std::string("mwctl top ") + clock + ": every column over the last " +
                     fixed(intervalS, 1) +
                     " s, except SENT and FAILED (totals since the connector was made)\n"
                     "  call_p50/p99: latency of the connector's put or get, interpolated within its "
                     "histogram bucket; lost: written but not delivered (% of written)\n";
  TextTable table;
  table.add({"FROM", "TO", "KIND", "SENT/S", "RECV/S", "LOST", "LOST%", "CALL_P50_US", "CALL_P99_US", "SENT",
             "FAILED", "HEALTH"});
  for (const auto& r : rows) {
    std::string received =
        r.receivedPerS < 0 ? "-" : fixed(r.receivedPerS, 1) + (r.receiverShared ? "*" : "");
    // An interval without calls shows "-" for the percentiles, since a 0 would read as a very fast
    // call.
    table.add({r.from, r.to, r.kind, fixed(r.sentPerS, 1), received, std::to_string(r.lost),
               fixed(r.lostPercent, 1), r.calls > 0 ? fixed(r.p50Us, 0) : "-",
               r.calls > 0 ? fixed(r.p99Us, 0) : "-", std::to_string(r.totalSent),
               std::to_string(r.totalFailed), r.health});
  }
  text += rows.empty() ? "  no connectors\n" : table.render("  ");
  bool shared = false;
  for (const auto& r : rows) shared = shared || r.receiverShared;
  if (shared) text += "  * the in-port has several connectors: RECV/S is their sum\n";
  for (const auto& [address, reason] : later.unreachable) text += "  " + address + ": " + reason + "\n";
  return text;
}

nlohmann::json topJson(const std::vector<TopRow>& rows, const TopRound& later, double intervalS) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : rows) {
    nlohmann::json row = {{"from", r.from},
                          {"to", r.to},
                          {"kind", r.kind},
                          {"interval_s", r.seconds},
                          {"sent_per_s", r.sentPerS},
                          {"lost", r.lost},
                          {"lost_percent", r.lostPercent},
                          {"calls", r.calls},
                          {"call_p50_us", r.p50Us},
                          {"call_p99_us", r.p99Us},
                          {"latency", "interpolated"},
                          {"sent", r.totalSent},
                          {"failed", r.totalFailed},
                          {"health", r.health}};
    // An unknown receive rate leaves both keys out instead of writing -1, so a consumer must test
    // whether they are present.
    if (r.receivedPerS >= 0) {
      row["received_per_s"] = r.receivedPerS;
      row["receiver_shared"] = r.receiverShared;
    }
    list.push_back(std::move(row));
  }
  nlohmann::json unreachable = nlohmann::json::object();
  for (const auto& [address, reason] : later.unreachable) unreachable[address] = reason;
  // This interval_s is the one asked for, while the one in each connector is measured by its
  // component and can differ a little.
  return {{"interval_s", intervalS}, {"connectors", list}, {"unreachable", unreachable}};
}

}  // namespace vantrel::tools
