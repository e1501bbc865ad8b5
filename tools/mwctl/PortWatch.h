#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RTObject.hh"
#include "tools/client/Resolver.h"
#include "tools/mwctl/Context.h"
#include "tools/recording/DynamicSample.h"
#include "tools/recording/TapReader.h"

namespace vantrel::tools {

// A port watched through its component's tap: what echo, record, hz and bw read. Watching never
// connects to the port, so it takes no sample from the port's consumers.
//
// Owner: the command's main thread. Every failure is a ToolError with one line naming the port.
class PortWatch {
 public:
  // Resolves COMP.PORT, learns the type it carries (from the tap's prototype sample) and attaches a
  // tap. A type that cannot be decoded is refused with the member that stands in the way.
  PortWatch(Context& ctx, const std::string& portAddress);
  ~PortWatch();

  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  // Up to maxSamples, waiting at most waitMs for the first (kept below the call timeout).
  std::vector<TappedSample> poll(std::uint32_t maxSamples, std::uint32_t waitMs);

  const Port& port() const { return port_; }
  // RTC::TimedOdometry: samples come decoded in TappedSample::sample. Any other type: decode the
  // octets with codec().
  bool odometry() const { return codec_ == nullptr; }
  const vantrel::tools::DynamicSampleCodec* codec() const { return codec_.get(); }
  // Samples the tap dropped because we did not poll fast enough.
  std::uint64_t dropped() const { return reader_->dropped(); }

 private:
  int timeoutMs_;
  Port port_;
  RTC::PortTap_var tap_;
  std::unique_ptr<vantrel::tools::DynamicSampleCodec> codec_;
  std::unique_ptr<vantrel::tools::TapReader> reader_;
};

// The codec of a port's data type `repositoryId`, from the prototype sample its component's tap
// hands out. ToolError, naming the port, when there is none or the type cannot be decoded; CORBA
// failures propagate, for the caller to word.
std::unique_ptr<vantrel::tools::DynamicSampleCodec> sampleCodec(Context& ctx, RTC::PortTap_ptr tap,
                                                                const Port& port,
                                                                const std::string& repositoryId);

}  // namespace vantrel::tools
