#pragma once

// The road the tool tests drive with mwctl: a vantrel hub, an odom-source and some odom-sinks, each
// a process of its own on a free loopback port, started at once and then awaited one by one.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RTObject.hh"
#include "support/Process.h"

namespace vantrel_test {

std::string hostPort(int port);  // "127.0.0.1:PORT"

class ToolRoad {
 public:
  // The arguments follow each tool's own --port (the hub's endpoint is set for it).
  ToolRoad(const std::vector<std::string>& sourceArgs, int sinkCount,
           const std::vector<std::string>& sinkArgs);
  ~ToolRoad();
  ToolRoad(const ToolRoad&) = delete;
  ToolRoad& operator=(const ToolRoad&) = delete;

  // Waits for every component in turn; on failure names the first that did not come up, with what
  // its process wrote on standard error.
  ::testing::AssertionResult comeUp();

  std::string hubAddress() const { return hostPort(hubPort) + "/Vantrel0"; }
  std::string sourceAddress() const { return hostPort(sourcePort) + "/OdomSource0"; }
  std::string sinkAddress(int i) const;

  const int hubPort;
  const int sourcePort;
  std::vector<int> sinkPorts;
  std::unique_ptr<Process> hubProcess;
  std::unique_ptr<Process> sourceProcess;
  std::vector<std::unique_ptr<Process>> sinks;
  RTC::RTObject_var hub;  // resolved by comeUp()
  RTC::RTObject_var source;
};

}  // namespace vantrel_test
