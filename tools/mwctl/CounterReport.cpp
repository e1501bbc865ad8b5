/*
 * Turns snapshots of a component's counters into reports, as JSON documents or as text tables.
 * With an earlier snapshot, ports are paired by name and connectors by id, and each pair goes
 * through Interval and ConnectorChange to become rates and the latencies of that interval; without
 * one, totals are shown. keepPort can narrow a snapshot in place before it is reported. The caller
 * holds the snapshots: the only state kept here is a few constant zero records that stand in for a
 * port or connector the earlier snapshot lacks.
 */
#include "tools/mwctl/CounterReport.h"

#include <time.h>

#include <cstdio>
#include <vector>

#include "middleware/statistics/ConnectorStatistics.h"
#include "middleware/statistics/LatencyHistogram.h"
#include "tools/client/TextTable.h"

namespace vantrel::tools {
namespace {

using Count = unsigned long long;

// A counter's growth between two snapshots. A smaller later value means the port was made anew
// (the hub remakes its out-ports at each activation): all of it is new then.
Count grown(Count later, Count earlier) { return later >= earlier ? later - earlier : later; }

// Cuts at the first dot, so "Hub0.OdometryIn" gives "OdometryIn" and "a.b.c" gives "b.c". A name
// without a dot comes back whole.
std::string shortPortName(const std::string& fullName) {
  const auto dot = fullName.find('.');
  return dot == std::string::npos ? fullName : fullName.substr(dot + 1);
}

// Compares full names, instance included. The result points into `stats`, so it holds only while
// that snapshot lives and its port list is not replaced, as keepPort does. Null means the snapshot
// has no such port.
const RTC::PortStats* findPort(const RTC::ComponentStats& stats, const char* name) {
  for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
    if (std::string(stats.ports[i].name.in()) == name) return &stats.ports[i];
  }
  return nullptr;
}

// Takes a null port so that findPort's result can be passed on unchecked: a port missing from the
// earlier snapshot then has no earlier connectors either, and each of them counts from zero.
const RTC::ConnectorStats* findConnector(const RTC::PortStats* port, const char* id) {
  if (port == nullptr) return nullptr;
  for (CORBA::ULong i = 0; i < port->connectors.length(); ++i) {
    if (std::string(port->connectors[i].connector_id.in()) == id) return &port->connectors[i];
  }
  return nullptr;
}

// snprintf bounds the result to 63 characters; the rate of a 64-bit counter stays well below that.
std::string fixed(double value, int decimals = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Microseconds of a nanosecond value: whole above 100 us, one decimal below.
std::string micros(unsigned long long ns) {
  // The precision is chosen before rounding: 2,345 ns is 2.345 and prints "2.3", 123,456 ns prints
  // "123", and 99,960 ns is still below 100, so it prints "100.0".
  const double us = static_cast<double>(ns) / 1000.0;
  return fixed(us, us >= 100 ? 0 : 1);
}

nlohmann::json latencyJson(const RTC::LatencyStats& s) {
  // Made an array explicitly, because a default json value is null: a histogram without buckets
  // must print [] and not null.
  nlohmann::json buckets = nlohmann::json::array();
  for (CORBA::ULong i = 0; i < s.buckets.length(); ++i) {
    buckets.push_back({{"upper_ns", s.buckets[i].upper_ns}, {"count", s.buckets[i].count}});
  }
  return {{"count", s.count},   {"sum_ns", s.sum_ns}, {"max_ns", s.max_ns}, {"p50_ns", s.p50_ns},
          {"p90_ns", s.p90_ns}, {"p99_ns", s.p99_ns}, {"buckets", buckets}};
}

nlohmann::json failuresJson(const RTC::FailureCounts& f) {
  return {{"timeout", f.timeout},
          {"transient", f.transient},
          {"comm_failure", f.comm_failure},
          {"other", f.other}};
}

// Fills the FAILED column, a total since the counters began even when the other columns show
// rates.
Count failureTotal(const RTC::FailureCounts& f) { return f.timeout + f.transient + f.comm_failure + f.other; }

// The time between two snapshots of one component.
struct Interval {
  // Stays 0 without an earlier snapshot, and perSecond then answers 0.0 instead of dividing by
  // zero. Over 2 s, a counter going from 100 to 150 gives 25.0; one going from 100 to 30 was
  // restarted, so grown() returns 30 and the rate is 15.0.
  double seconds = 0;
  double perSecond(Count later, Count earlier) const {
    return seconds > 0 ? static_cast<double>(grown(later, earlier)) / seconds : 0.0;
  }
};

// What a connector did between two snapshots; `earlier` is null for one made since.
struct ConnectorChange {
  // All eight are rates per second, not counts; `failed` is the sum of the four in the next line.
  double written = 0, sent = 0, skipped = 0, failed = 0;
  double timeout = 0, transient = 0, commFailure = 0, other = 0;
  RTC::LatencyStats latency;

  ConnectorChange(const RTC::ConnectorStats& later, const RTC::ConnectorStats* earlier,
                  const Interval& interval) {
    // A record of zeros for a connector without an earlier one, so that its whole count is taken
    // as growth. Static, because `before` refers to it.
    static const RTC::ConnectorStats kNone{};
    const RTC::ConnectorStats& before = earlier != nullptr ? *earlier : kNone;
    written = interval.perSecond(later.written, before.written);
    sent = interval.perSecond(later.sent, before.sent);
    skipped = interval.perSecond(later.skipped, before.skipped);
    timeout = interval.perSecond(later.failed.timeout, before.failed.timeout);
    transient = interval.perSecond(later.failed.transient, before.failed.transient);
    commFailure = interval.perSecond(later.failed.comm_failure, before.failed.comm_failure);
    other = interval.perSecond(later.failed.other, before.failed.other);
    // Added up from the four rates, each already corrected for a restarted counter, so the
    // FAILED/S column agrees with the kinds listed behind the health text: timeout 1.0 and
    // transient 9.0 give 10.0.
    failed = timeout + transient + commFailure + other;
    // Percentiles cannot be subtracted from one another, so the whole records, buckets included,
    // are handed over to be compared.
    latency = RTC::LatencyHistogram::difference(later.latency, before.latency);
  }
};

nlohmann::json connectorJson(const RTC::ConnectorStats& c, const RTC::ConnectorStats* earlier,
                             const Interval* interval) {
  nlohmann::json doc = {{"connector_id", c.connector_id.in()},
                        {"name", c.name.in()},
                        {"dataflow_type", c.dataflow_type.in()},
                        {"subscription_type", c.subscription_type.in()},
                        {"written", c.written},
                        {"sent", c.sent},
                        {"skipped", c.skipped},
                        {"failed", failuresJson(c.failed)},
                        {"overwritten", c.overwritten},
                        {"taken_by_other", c.taken_by_other},
                        {"adopted", c.adopted},
                        {"backed_off", c.backed_off},
                        {"coalesced", c.coalesced},
                        {"last_sent_steady_ns", c.last_sent_steady_ns},
                        {"last_sent_wall_ns", c.last_sent_wall_ns},
                        {"latency", latencyJson(c.latency)},
                        {"health", healthJson(c.health)}};
  // `interval` decides, not `earlier`: a connector made since the earlier snapshot has no earlier
  // record but still gets its rates, counted from zero. In a report of totals the key is absent.
  if (interval != nullptr) {
    const ConnectorChange change(c, earlier, *interval);
    doc["interval"] = {{"written_per_s", change.written},
                       {"sent_per_s", change.sent},
                       {"skipped_per_s", change.skipped},
                       {"failed_per_s",
                        {{"timeout", change.timeout},
                         {"transient", change.transient},
                         {"comm_failure", change.commFailure},
                         {"other", change.other}}},
                       {"latency", latencyJson(change.latency)}};
  }
  return doc;
}

// The subscription type is looked at for "Push" alone. An empty one reads as "New", so "Push" with
// "" gives "Push/New"; any other dataflow stands by itself, and an empty one becomes "?", which
// keeps the cell from being blank.
std::string kindOf(const RTC::ConnectorStats& c) {
  const std::string dataflow = c.dataflow_type.in();
  if (dataflow != "Push") return dataflow.empty() ? "?" : dataflow;
  const std::string subscription = c.subscription_type.in();
  return dataflow + "/" + (subscription.empty() ? "New" : subscription);
}

// " [failed/s: transient 9.0, timeout 1.0]": which kinds of failure the FAILED column adds up.
std::string failureKinds(const char* label, double timeout, double transient, double commFailure,
                         double other, int decimals) {
  std::string kinds;
  // The kinds print in this fixed order, whatever their size: label "failed", timeout 1, transient
  // 9 and no decimals give " [failed: timeout 1, transient 9]". Kinds at zero are left out, and
  // with none left the result is empty, brackets included.
  const std::pair<const char*, double> all[] = {
      {"timeout", timeout}, {"transient", transient}, {"comm_failure", commFailure}, {"other", other}};
  for (const auto& [name, value] : all) {
    if (value <= 0) continue;
    kinds += (kinds.empty() ? "" : ", ") + std::string(name) + " " + fixed(value, decimals);
  }
  return kinds.empty() ? "" : " [" + std::string(label) + ": " + kinds + "]";
}

}  // namespace

bool keepPort(RTC::ComponentStats& stats, const std::string& port) {
  if (port.empty()) return true;
  // The dot makes the whole short name match: "OdometryIn" does not pick "Hub0.RawOdometryIn". A
  // full name such as "Hub0.OdometryIn" gives a suffix one character longer than that port's own
  // name, so it does not match it.
  const std::string suffix = "." + port;
  RTC::PortStatsList kept;
  for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
    const std::string name = stats.ports[i].name.in();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      // A CORBA sequence must be lengthened before its new last element may be assigned. The ports
      // keep their order.
      kept.length(kept.length() + 1);
      kept[kept.length() - 1] = stats.ports[i];
    }
  }
  // Returns before `stats` is touched, so the caller can still pass it to portNames and list what
  // there was to choose from.
  if (kept.length() == 0) return false;
  stats.ports = kept;
  return true;
}

std::string portNames(const RTC::ComponentStats& stats) {
  std::string names;
  for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
    names += (names.empty() ? "" : ", ") + shortPortName(stats.ports[i].name.in());
  }
  return names.empty() ? "none" : names;
}

nlohmann::json countersJson(const std::string& address, const RTC::ComponentStats& stats,
                            const RTC::ComponentStats* earlier) {
  Interval interval;
  // Both times come from the component's own steady clock, so the rates cover the time its
  // counters had to grow, however long the calls took to answer. Readings 2,500,000,000 ns apart
  // give 2.5 s.
  if (earlier != nullptr)
    interval.seconds = static_cast<double>(stats.now_steady_ns - earlier->now_steady_ns) / 1e9;
  // A non-null `over` marks a report with rates; everything below tests it, so the "interval"
  // parts appear together or not at all.
  const Interval* over = earlier != nullptr ? &interval : nullptr;

  const RTC::ExecutionContextStats& ec = stats.execution_context;
  nlohmann::json ecDoc = {{"kind", ec.kind.in()},
                          {"rate", ec.rate},
                          {"cycles", ec.cycles},
                          {"overruns", ec.overruns},
                          {"execute", latencyJson(ec.execute)}};
  if (over != nullptr) {
    const RTC::ExecutionContextStats& before = earlier->execution_context;
    // Overruns are given as the number added in the interval, not per second, unlike the cycles
    // beside them.
    ecDoc["interval"] = {
        {"cycles_per_s", interval.perSecond(ec.cycles, before.cycles)},
        {"overruns", grown(ec.overruns, before.overruns)},
        {"execute", latencyJson(RTC::LatencyHistogram::difference(ec.execute, before.execute))}};
  }

  nlohmann::json ports = nlohmann::json::array();
  for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
    const RTC::PortStats& p = stats.ports[i];
    // Null both without an earlier snapshot and for a port made since; `over` tells the two apart
    // further down.
    const RTC::PortStats* before = over != nullptr ? findPort(*earlier, p.name.in()) : nullptr;
    nlohmann::json connectors = nlohmann::json::array();
    for (CORBA::ULong j = 0; j < p.connectors.length(); ++j) {
      connectors.push_back(
          connectorJson(p.connectors[j], findConnector(before, p.connectors[j].connector_id.in()), over));
    }
    nlohmann::json portDoc = {{"name", p.name.in()},
                              {"port_type", p.port_type.in()},
                              {"received", p.received},
                              {"refused", p.refused},
                              {"read", p.read},
                              {"overwritten_unread", p.overwritten_unread},
                              {"written", p.written},
                              {"last_received_steady_ns", p.last_received_steady_ns},
                              {"last_received_wall_ns", p.last_received_wall_ns},
                              {"served", p.served},
                              {"last_served_steady_ns", p.last_served_steady_ns},
                              {"last_served_wall_ns", p.last_served_wall_ns},
                              {"served_new", p.served_new},
                              {"served_taken_by_push", p.served_taken_by_push},
                              {"served_repeated", p.served_repeated},
                              {"max_connectors", p.max_connectors},
                              {"connectors", connectors}};
    if (over != nullptr) {
      // As for connectors, a port without an earlier record starts from zeros: 40 samples received
      // over 2 s give 20.0 per second.
      static const RTC::PortStats kNone{};
      const RTC::PortStats& b = before != nullptr ? *before : kNone;
      portDoc["interval"] = {{"received_per_s", interval.perSecond(p.received, b.received)},
                             {"refused_per_s", interval.perSecond(p.refused, b.refused)},
                             {"served_per_s", interval.perSecond(p.served, b.served)}};
    }
    ports.push_back(std::move(portDoc));
  }

  nlohmann::json doc = {{"address", address},
                        {"instance_name", stats.instance_name.in()},
                        {"now_steady_ns", stats.now_steady_ns},
                        {"now_wall_ns", stats.now_wall_ns},
                        {"execution_context", ecDoc},
                        {"ports", ports}};
  if (over != nullptr) doc["interval_s"] = interval.seconds;
  return doc;
}

namespace {

// One line per out-port that answered gets: what the pulling peers received, in the parts that
// match the other readers' counters (a sample a push connector took first reached both peers).
std::string servedText(const RTC::ComponentStats& stats) {
  std::string text;
  for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
    const RTC::PortStats& p = stats.ports[i];
    // Whatever is not a "DataInPort" counts as an out-port, the same test as in the port table of
    // countersText. Out-ports that served nothing get no line.
    if (std::string(p.port_type.in()) == "DataInPort" || p.served == 0) continue;
    text += "  " + shortPortName(p.name.in()) + " served " + std::to_string(p.served) + ": " +
            std::to_string(p.served_new) + " new, " + std::to_string(p.served_taken_by_push) +
            " a push connector had taken first (its peer got them too), " +
            std::to_string(p.served_repeated) + " repeated\n";
  }
  return text;
}

}  // namespace

// Goes through the ports once and fills two tables side by side, then prints the port table, the
// served lines and the connector table in that order. The pairing with `earlier` follows the same
// steps as countersJson, so a change to how rates are worked out belongs in Interval or
// ConnectorChange, where both reports pick it up.
std::string countersText(const std::string& address, const RTC::ComponentStats& stats,
                         const RTC::ComponentStats* earlier) {
  Interval interval;
  if (earlier != nullptr)
    interval.seconds = static_cast<double>(stats.now_steady_ns - earlier->now_steady_ns) / 1e9;
  const bool live = earlier != nullptr;

  // Takes the time of day out of formatWallTime's fixed layout: from "2025-01-10 14:03:07.412", 8
  // characters from position 11 are "14:03:07". A change to that layout must be followed here.
  std::string text = std::string(stats.instance_name.in()) + " at " + address + ", " +
                     formatWallTime(stats.now_wall_ns).substr(11, 8) +
                     (live ? ", per second over " + fixed(interval.seconds, 2) + " s\n"
                           : ", totals (latency over every call so far)\n");

  const RTC::ExecutionContextStats& ec = stats.execution_context;
  std::string context = std::string("  context  ") + ec.kind.in();
  // Only a periodic context has its rate shown. %g drops trailing zeros: 1000.0 prints "1000" and
  // 0.5 prints "0.5".
  if (std::string(ec.kind.in()) == "periodic") {
    char rate[32];
    std::snprintf(rate, sizeof rate, " %g Hz", ec.rate);
    context += rate;
  }
  const RTC::LatencyStats execute =
      live ? RTC::LatencyHistogram::difference(ec.execute, earlier->execution_context.execute) : ec.execute;
  context += live ? "  cycles/s " + fixed(interval.perSecond(ec.cycles, earlier->execution_context.cycles))
                  : "  cycles " + std::to_string(ec.cycles);
  // Overruns stay a total even in a report of rates, where the cycles and the execute percentiles
  // cover the interval only.
  context += "  overruns " + std::to_string(ec.overruns) + "  execute_us p50 " + micros(execute.p50_ns) +
             " p99 " + micros(execute.p99_ns) + "\n";
  text += context;

  if (stats.ports.length() == 0) return text + "  (no ports)\n";
  TextTable ports;
  // WRITTEN, READ and OVERWRITTEN come last, so that scripts that pick the earlier columns by number
  // keep working: samples the component wrote (out-port), samples a reader took (the cycle for an
  // in-port, connectors and peers for an out-port), samples overwritten before anyone took them.
  ports.add({"PORT", "TYPE", "RECEIVED", "RECEIVED/S", "REFUSED", "SERVED", "SERVED/S", "WRITTEN", "READ",
             "OVERWRITTEN"});
  TextTable connectors;
  connectors.add({"PORT", "CONNECTOR", "KIND", "SENT", "FAILED", "WRITTEN/S", "SENT/S", "SKIPPED/S",
                  "FAILED/S", "P50_US", "P90_US", "P99_US", "HEALTH"});
  const std::string none = "-";
  for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
    const RTC::PortStats& p = stats.ports[i];
    const RTC::PortStats* before = live ? findPort(*earlier, p.name.in()) : nullptr;
    static const RTC::PortStats kNone{};
    const RTC::PortStats& b = before != nullptr ? *before : kNone;
    const std::string name = shortPortName(p.name.in());
    // Decides which cells apply. A column that does not fit the port's direction gets "-" rather
    // than 0, so the columns keep their places and a real zero stays distinct. READ and
    // OVERWRITTEN are filled for both directions.
    const bool in = std::string(p.port_type.in()) == "DataInPort";
    ports.add({name, in ? "in" : "out", in ? std::to_string(p.received) : none,
               in && live ? fixed(interval.perSecond(p.received, b.received)) : none,
               in ? std::to_string(p.refused) : none, in ? none : std::to_string(p.served),
               !in && live ? fixed(interval.perSecond(p.served, b.served)) : none,
               in ? none : std::to_string(p.written), std::to_string(p.read),
               std::to_string(p.overwritten_unread)});
    for (CORBA::ULong j = 0; j < p.connectors.length(); ++j) {
      const RTC::ConnectorStats& c = p.connectors[j];
      std::string health = healthText(c.health);
      // Five cells here, seven from either branch below and the health text make 13, the number of
      // headings. A column added to one branch must be added to the other as well.
      std::vector<std::string> row = {name, c.connector_id.in(), kindOf(c), std::to_string(c.sent),
                                      std::to_string(failureTotal(c.failed))};
      if (live) {
        const ConnectorChange change(c, findConnector(before, c.connector_id.in()), interval);
        // Without a call in the interval there is nothing to take percentiles from, so "-" is
        // shown instead of a misleading 0.0.
        const bool called = change.latency.count > 0;
        row.insert(row.end(), {fixed(change.written), fixed(change.sent), fixed(change.skipped),
                               fixed(change.failed), called ? micros(change.latency.p50_ns) : none,
                               called ? micros(change.latency.p90_ns) : none,
                               called ? micros(change.latency.p99_ns) : none});
        health +=
            failureKinds("failed/s", change.timeout, change.transient, change.commFailure, change.other, 1);
      } else {
        const bool called = c.latency.count > 0;
        // The first four are the per-second columns, which mean nothing without an earlier
        // snapshot; the percentiles then cover every call so far.
        row.insert(row.end(),
                   {none, none, none, none, called ? micros(c.latency.p50_ns) : none,
                    called ? micros(c.latency.p90_ns) : none, called ? micros(c.latency.p99_ns) : none});
        // failureKinds takes doubles because it also serves rates; with 0 decimals the counts
        // print as whole numbers.
        health += failureKinds(
            "failed", static_cast<double>(c.failed.timeout), static_cast<double>(c.failed.transient),
            static_cast<double>(c.failed.comm_failure), static_cast<double>(c.failed.other), 0);
      }
      // Comes last, after the state and the kinds of failure. These counts are totals in both
      // forms of the report.
      health += notSentText(c);
      row.push_back(health);
      connectors.add(std::move(row));
    }
  }
  text += ports.render("  ");
  text += servedText(stats);
  // The headings were added as a row too, so a single row means that no connector was found.
  if (connectors.rows() > 1) {
    text += connectors.render("  ");
  } else {
    text +=
        "  (no connectors counted here: a push connector is counted by its out-port, a pull connector by its "
        "in-port)\n";
  }
  return text;
}

std::string healthText(const RTC::ConnectorHealth& health) {
  std::string text;
  switch (health.state) {
    case RTC::CONNECTOR_FLOWING:
      text = "flowing";
      break;
    case RTC::CONNECTOR_FAILING: {
      std::string reason = health.reason.in();
      // Falls back to the name of the last error, so that the text after the colon says something
      // even when no reason was recorded.
      if (reason.empty()) reason = RTC::toString(health.last_error);
      text = "failing since " + formatWallTime(health.since_wall_ns) + " (" +
             std::to_string(health.consecutive_failures) +
             (health.consecutive_failures == 1 ? " call): " : " calls): ") + reason;
      break;
    }
    // Any state other than flowing or failing reads as idle.
    default:
      text = "idle";
      break;
  }
  // Tested outside the switch, so a pause is reported whatever the state.
  if (health.backoff_ns > 0) {
    // Rounded up, so that a pause about to end never reads "in 0 ms".
    const long long inMs = (health.next_attempt_in_ns + 999'999) / 1'000'000;
    // The division drops the rest, hence the 999,999 added above: 399,200,000 ns becomes
    // 400,199,999 and prints 400, and 1 ns prints 1. Exactly 0 stays 0.
    text += ", backing off, next try in " + std::to_string(inMs) + " ms";
  }
  return text;
}

std::string notSentText(const RTC::ConnectorStats& c) {
  std::string text;
  // Writes the opening words before the first count that is not zero and a comma before later
  // ones, so any of the four may be missing: 120 overwritten, 0 taken and 40 backed off give ";
  // not sent: 120 overwritten before read, 40 backed off". Failures and `skipped` are not part of
  // this list.
  auto add = [&text](unsigned long long n, const char* what) {
    if (n == 0) return;
    text += (text.empty() ? "; not sent: " : ", ") + std::to_string(n) + " " + what;
  };
  add(c.overwritten, "overwritten before read");
  add(c.taken_by_other, "taken by another reader");
  add(c.backed_off, "backed off");
  add(c.coalesced, "coalesced");
  return text;
}

// Writes the same keys in every state, so a script need not test for them. The times stay in
// nanoseconds, without the rounding healthText applies.
nlohmann::json healthJson(const RTC::ConnectorHealth& health) {
  return {{"state", RTC::toString(health.state)},
          {"since_steady_ns", health.since_steady_ns},
          {"since_wall_ns", health.since_wall_ns},
          {"consecutive_failures", health.consecutive_failures},
          {"last_error", RTC::toString(health.last_error)},
          {"last_error_wall_ns", health.last_error_wall_ns},
          {"reason", health.reason.in()},
          {"backoff_ns", health.backoff_ns},
          {"next_attempt_in_ns", health.next_attempt_in_ns}};
}

std::string formatWallTime(std::int64_t wallNs) {
  const time_t seconds = static_cast<time_t>(wallNs / 1'000'000'000);
  // Cut off, not rounded: a remainder of 412,900,000 ns gives 412, so the value stays below 1000
  // and never has to carry into the seconds. Expects a stamp from 1970 on, as the remainder of a
  // negative one is negative too.
  const int millis = static_cast<int>((wallNs % 1'000'000'000) / 1'000'000);
  struct tm local {};
  // Uses the time zone of the machine mwctl runs on, and fills our own struct instead of the
  // shared one localtime returns.
  localtime_r(&seconds, &local);
  char text[64];
  // `n` is the 19 characters written, without the terminating null, so the milliseconds start on
  // that null and continue the same string.
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%03d", millis);
  return text;
}

}  // namespace vantrel::tools
