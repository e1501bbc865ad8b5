#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "RTObject.hh"

namespace bench {

// A recording of a running hub, as `mwctl record` makes one: taps on the given ports, polled by a
// thread of its own, every sample written to an MCAP file. What the hub pays for it is the bench's
// question, so the recorder does nothing the real one would not.
//
// Owner: the driver's thread; start() once, stop() joins (the destructor calls it).
class TapRecorder {
 public:
  TapRecorder(RTC::RTObject_ptr component, std::vector<std::string> ports, std::string path);
  ~TapRecorder();
  TapRecorder(const TapRecorder&) = delete;
  TapRecorder& operator=(const TapRecorder&) = delete;

  // Throws std::runtime_error when a tap cannot be attached.
  void start();
  void stop();

  std::uint64_t recorded() const { return recorded_.load(); }
  std::uint64_t dropped() const { return dropped_.load(); }

 private:
  void run(RTC::PortTap_ptr tap);

  RTC::RTObject_var component_;
  std::vector<std::string> ports_;
  std::string path_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> recorded_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

}  // namespace bench
