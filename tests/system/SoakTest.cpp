// Soak with accounting: odom-source -> vantrel -> four odom-sinks, one run per subscription type of
// the hub's branches, at a source rate well below the hub's execution rate. Every sample a sink gets
// arrives once and in order, nearly every sample the source sent arrives, and the hub's descriptors
// and memory stay flat after warm-up. VANTREL_SOAK_SECONDS sets the length of each run (20 s by
// default, 8 s in the sanitizers' builds: what CI runs); scripts/soak --minutes N runs the long one.
//
// The hub keeps only the newest sample on every hop (its in-port's ring buffer, the New and
// Periodic publishers), so a sample is overwritten whenever a thread on its road stalls for longer
// than one source period. A loaded machine does that now and then; what the design promises is that
// such a loss is the only one: no duplicate, no reordering, and the losses stay rare.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/OrbEnvironment.h"
#include "support/RemoteComponent.h"
#include "support/WaitFor.h"
#include "system/ReliabilitySupport.h"
#include "system/ToolProcess.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

struct SoakCase {
  const char* name;
  ConnectorRequest branch;  // how each sink is connected to the hub
};

void PrintTo(const SoakCase& c, std::ostream* os) { *os << c.name; }

// SIGTERM to a tool, then what it printed.
std::string finish(ToolProcess& tool) {
  tool.release();
  tool.process().signal(SIGTERM);
  EXPECT_TRUE(tool.process().wait(20s)) << "a tool did not end";
  EXPECT_EQ(tool.process().exitCode(), 0) << tool.process().err();
  return tool.process().out();
}

// The statistics of the port "<instance>.<port>" in `stats`; nullptr when there is none.
const RTC::PortStats* portIn(const RTC::ComponentStats& stats, const std::string& name) {
  for (CORBA::ULong i = 0; i < stats.ports.length(); ++i) {
    if (name == stats.ports[i].name.in()) return &stats.ports[i];
  }
  return nullptr;
}

// Every sample written to a push connector has ended as exactly one of these: none is on its way.
bool settled(const RTC::ConnectorStats& c) {
  const auto failed = c.failed.timeout + c.failed.transient + c.failed.comm_failure + c.failed.other;
  return c.written + c.adopted == c.sent + failed + c.overwritten + c.taken_by_other;
}

// Whether what the stopped source wrote has gone all the way through: its connector has settled,
// the hub has stored each sample it accepted and its cycle has taken or overwritten each of them
// and written every one it took to every branch, each branch's connector has settled, and every
// sink has stored what its branch sent. The hub's only loss is overwriting, so the counts meet.
bool drained(RTC::RTObject_ptr source, RTC::RTObject_ptr hub, const std::vector<RTC::RTObject_ptr>& sinks) {
  try {
    RTC::ComponentStats_var sourceStats = source->get_statistics();
    const RTC::PortStats* sourceOut = portIn(sourceStats.in(), "OdomSource0.OdometryOut");
    if (!sourceOut || sourceOut->connectors.length() != 1 || !settled(sourceOut->connectors[0])) return false;
    RTC::ComponentStats_var hubStats = hub->get_statistics();
    const RTC::PortStats* hubIn = portIn(hubStats.in(), "Vantrel0.OdometryIn");
    if (!hubIn || hubIn->received != sourceOut->connectors[0].sent) return false;
    if (hubIn->received != hubIn->read + hubIn->overwritten_unread) return false;
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      const RTC::PortStats* branch = portIn(hubStats.in(), "Vantrel0.OdometryOut" + std::to_string(i));
      if (!branch || branch->written != hubIn->read || branch->connectors.length() != 1) return false;
      if (!settled(branch->connectors[0])) return false;
      RTC::ComponentStats_var sinkStats = sinks[i]->get_statistics();
      const RTC::PortStats* sinkIn = portIn(sinkStats.in(), "OdomSink0.OdometryIn");
      if (!sinkIn || sinkIn->received != branch->connectors[0].sent) return false;
    }
    return true;
  } catch (const CORBA::Exception&) {
    return false;  // a process busy with a call of its own: ask again
  }
}

class Soak : public ::testing::TestWithParam<SoakCase> {};

TEST_P(Soak, EverySampleArrivesOnceInOrderAndResourcesStayFlat) {
  // Shorter under the sanitizers: their builds run the same road several times slower.
  const auto duration = std::chrono::seconds(envInt("VANTREL_SOAK_SECONDS", scaled(20, 8)));
  const auto warmUp = std::min<std::chrono::seconds>(duration / 5, 5s);
  // Well below the hub's 1000 Hz: a push connector sends the newest sample, so one is lost only when
  // a thread on its road stalls for more than a source period. A loaded 2-core CI machine stalls for
  // ten milliseconds now and then, the sanitizers' builds for longer.
  const int rate = scaled(50, 20);

  HubProcess hub;
  ASSERT_TRUE(hub.ready()) << hub.process().err();
  ASSERT_EQ(hub.component()->activate(), RTC::RTC_OK);
  std::vector<std::unique_ptr<ToolProcess>> sinks;
  for (int i = 0; i < 4; ++i) {
    sinks.push_back(
        std::make_unique<ToolProcess>(ODOM_SINK_PATH, "OdomSink0", std::vector<std::string>{"--json"}));
    ASSERT_TRUE(sinks.back()->ready()) << sinks.back()->process().err();
    RTC::Port_var out = hub.portNamed("OdometryOut" + std::to_string(i));
    RTC::Port_var in = sinks.back()->portNamed("OdometryIn");
    RTC::ConnectorProfile profile;
    ASSERT_EQ(connectPorts({out.in(), in.in()}, GetParam().branch, profile), RTC::RTC_OK)
        << reasonOf(profile);
  }
  ToolProcess source(ODOM_SOURCE_PATH, "OdomSource0", {"--rate", std::to_string(rate)});
  ASSERT_TRUE(source.ready()) << source.process().err();
  {
    RTC::Port_var out = source.portNamed("OdometryOut");
    RTC::Port_var in = hub.portNamed("OdometryIn");
    RTC::ConnectorProfile profile;
    ASSERT_EQ(connectPorts({out.in(), in.in()}, {"Push", "New"}, profile), RTC::RTC_OK) << reasonOf(profile);
  }

  ASSERT_EQ(source.component()->activate(), RTC::RTC_OK);
  std::this_thread::sleep_for(warmUp);
  const int fdsAfterWarmUp = openFdCount(hub.pid());
  const long rssAfterWarmUp = residentKiB(hub.pid());
  std::this_thread::sleep_for(duration - warmUp);
  const int fdsAtEnd = openFdCount(hub.pid());
  const long rssAtEnd = residentKiB(hub.pid());
  ASSERT_EQ(source.component()->deactivate(), RTC::RTC_OK);
  // The source's last write may still be on its connector's thread: stopping the source now would
  // count a sample that never left it. Let it through the hub to the sinks first.
  std::vector<RTC::RTObject_ptr> sinkRefs;
  for (const auto& sink : sinks) sinkRefs.push_back(sink->component());
  ASSERT_TRUE(eventually(
      "the last samples to reach the sinks", 30s,
      [&] { return drained(source.component(), hub.component(), sinkRefs); }, 10ms));

  // "OdomSource0 sent N samples"
  const std::string sourceOut = finish(source);
  const auto at = sourceOut.find(" sent ");
  ASSERT_NE(at, std::string::npos) << sourceOut;
  const long sent = std::strtol(sourceOut.c_str() + at + 6, nullptr, 10);
  EXPECT_GT(sent, rate * duration.count() / 2) << "the source fell far behind its rate";
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    const std::string out = finish(*sinks[i]);
    // The summary is the last line.
    const auto end = out.find_last_not_of('\n');
    const auto begin = out.rfind('\n', end);
    const auto summary = nlohmann::json::parse(
        out.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? 0 : end - begin),
        nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << out;
    const long received = summary.value("received", -1L);
    const long gaps = summary.value("gaps", -1L);
    // Every sample the sink missed between two it got is a gap; none arrives that was not sent.
    EXPECT_LE(received + gaps, sent) << "sink " << i << ": " << summary.dump();
    EXPECT_GE(received, sent - sent / 20) << "sink " << i << " lost more than 5 %: " << summary.dump();
    EXPECT_EQ(summary.value("duplicates", -1L), 0) << "sink " << i << ": " << summary.dump();
    EXPECT_EQ(summary.value("reordered", -1L), 0) << "sink " << i << ": " << summary.dump();
  }

  EXPECT_LE(fdsAtEnd, fdsAfterWarmUp + 2) << "the hub's descriptors grew";
  if (!kSanitized) {
    // The sanitizers' allocators hold freed memory on purpose; their leak check runs at exit.
    EXPECT_LT(rssAtEnd - rssAfterWarmUp, 8 * 1024) << "the hub's memory grew after warm-up";
  }
  ::testing::Test::RecordProperty("sent", static_cast<int>(sent));
  ::testing::Test::RecordProperty("hub_rss_kib", static_cast<int>(rssAtEnd));
  hub.stop();
}

INSTANTIATE_TEST_SUITE_P(Reliability, Soak,
                         ::testing::Values(SoakCase{"New", {"Push", "New"}},
                                           SoakCase{"Flush", {"Push", "Flush"}},
                                           SoakCase{"Periodic", {"Push", "Periodic", "1000"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel_test
