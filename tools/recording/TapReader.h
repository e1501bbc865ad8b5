#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RTObject.hh"
#include "idl/MyDataType.h"

namespace vantrel::tools {

// One sample seen through a tap.
struct TappedSample {
  std::uint64_t arrivalNs = 0;    // CLOCK_REALTIME, when the port saw it
  std::vector<std::uint8_t> cdr;  // its CDR encapsulation as the port handed it out
  RTC::TimedOdometry sample{};    // decoded; valid when `decoded`
  bool decoded = false;
};

// A tool's end of a port tap: attaches on construction, polls on request, detaches on destruction
// (quietly: the component may be gone, and then the lease ends the tap anyway).
//
// Owner: one thread. Remote calls are bounded by the ORB's call timeout; choose waitMs below it.
// Failures propagate as the ORB's exceptions (RTC::NoSuchPort, RTC::TapRefused, RTC::NoSuchTap,
// system exceptions), for the caller to word.
class TapReader {
 public:
  TapReader(RTC::PortTap_ptr tap, const std::string& portName, std::uint32_t capacity = 8192,
            std::uint32_t leaseMs = 10000);
  ~TapReader();

  TapReader(const TapReader&) = delete;
  TapReader& operator=(const TapReader&) = delete;

  // Up to maxSamples, waiting up to waitMs for the first.
  std::vector<TappedSample> poll(std::uint32_t maxSamples, std::uint32_t waitMs);

  // Dropped for this tap since attach, as of the last poll (the tool did not keep up).
  std::uint64_t dropped() const { return dropped_; }
  const std::string& portName() const { return portName_; }

 private:
  RTC::PortTap_var tap_;
  std::string portName_;
  CORBA::ULong id_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace vantrel::tools
