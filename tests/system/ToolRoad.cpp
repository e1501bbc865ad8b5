/*
 * Starts a hub, a source and a number of sinks as separate processes, then waits until their
 * components answer. The constructor only launches, so the processes come up side by side;
 * comeUp() must succeed before the hub and source references are used. Sink ports and sink
 * processes share an index, which the address and the waiting both rely on.
 */
#include "system/ToolRoad.h"

#include "support/RemoteComponent.h"

namespace vantrel_test {

std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

ToolRoad::ToolRoad(const std::vector<std::string>& sourceArgs, int sinkCount,
                   const std::vector<std::string>& sinkArgs)
    : hubPort(freeLoopbackPort()), sourcePort(freeLoopbackPort()) {
  hubProcess = std::make_unique<Process>(
      VANTREL_PATH, std::vector<std::string>{"--set", "orb.endpoint=giop:tcp:" + hostPort(hubPort)});
  std::vector<std::string> args = {"--port", std::to_string(sourcePort)};
  args.insert(args.end(), sourceArgs.begin(), sourceArgs.end());
  sourceProcess = std::make_unique<Process>(ODOM_SOURCE_PATH, args);
  for (int i = 0; i < sinkCount; ++i) {
    sinkPorts.push_back(freeLoopbackPort());
    // Assigning a fresh list drops the arguments of the source or the previous sink before this
    // sink's own are added.
    args = {"--port", std::to_string(sinkPorts.back())};
    args.insert(args.end(), sinkArgs.begin(), sinkArgs.end());
    sinks.push_back(std::make_unique<Process>(ODOM_SINK_PATH, args));
  }
}

// The references go before the processes: each is a proxy into one of them.
ToolRoad::~ToolRoad() {
  hub = RTC::RTObject::_nil();
  source = RTC::RTObject::_nil();
}

std::string ToolRoad::sinkAddress(int i) const {
  // at() throws for an index past the last sink, and also for a negative one, which the cast turns
  // into a huge value.
  return hostPort(sinkPorts.at(static_cast<std::size_t>(i))) + "/OdomSink0";
}

::testing::AssertionResult ToolRoad::comeUp() {
  hub = waitForComponent(hubPort, "Vantrel0", *hubProcess);
  if (CORBA::is_nil(hub)) return ::testing::AssertionFailure() << "Vantrel0: " << hubProcess->err();
  source = waitForComponent(sourcePort, "OdomSource0", *sourceProcess);
  if (CORBA::is_nil(source)) return ::testing::AssertionFailure() << "OdomSource0: " << sourceProcess->err();
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    // Held for this turn of the loop only: the sinks are checked for being up, but no reference to
    // them is kept.
    RTC::RTObject_var sink = waitForComponent(sinkPorts[i], "OdomSink0", *sinks[i]);
    if (CORBA::is_nil(sink)) {
      return ::testing::AssertionFailure() << "OdomSink0 on " << sinkPorts[i] << ": " << sinks[i]->err();
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vantrel_test
