#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RTObject.hh"
#include "tools/client/Resolver.h"
#include "tools/mwctl/Context.h"
#include "tools/recording/TapReader.h"

namespace vantrel::tools {

// A port watched through its component's tap: what echo, record, hz and bw read. Watching never
// connects to the port, so it takes no sample from the port's consumers.
//
// Owner: the command's main thread. Every failure is a ToolError with one line naming the port.
class PortWatch {
 public:
  // Resolves COMP.PORT, checks that it carries odometry and attaches a tap.
  PortWatch(Context& ctx, const std::string& portAddress);
  ~PortWatch();

  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  // Up to maxSamples, waiting at most waitMs for the first (kept below the call timeout).
  std::vector<TappedSample> poll(std::uint32_t maxSamples, std::uint32_t waitMs);

  const Port& port() const { return port_; }
  // Samples the tap dropped because we did not poll fast enough.
  std::uint64_t dropped() const { return reader_->dropped(); }

 private:
  int timeoutMs_;
  Port port_;
  RTC::PortTap_var tap_;
  std::unique_ptr<TapReader> reader_;
};

}  // namespace vantrel::tools
