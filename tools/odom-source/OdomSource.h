#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "idl/MyDataType.h"
#include "middleware/component/DataFlowComponentBase.h"
#include "middleware/manager/Manager.h"
#include "port/OutPort.h"
#include "port/RingBuffer.h"
#include "tools/common/SampleClock.h"

namespace vantrel::tools {

// What the tool tells its source, and what the source reports back. Outlives the component.
struct SourceSettings {
  ClockKind clock = ClockKind::Monotonic;
  double rateHz = 100;      // the execution context's rate: one sample per cycle
  std::uint64_t count = 0;  // 0: until stopped
  std::atomic<std::uint64_t> sent{0};
};

// Writes one RTC::TimedOdometry on "OdometryOut" per cycle of its periodic execution context while
// active: stamp = the time of the write on the settings' clock, x = sequence number (0, 1, 2, ...,
// continued across activations), y and theta a point going round the unit circle once every 10 s.
// After `count` samples it asks the manager to shut the process down, a moment later so that
// publishers with a thread of their own deliver the last sample.
//
// Threads: every callback in the execution context; `sent` is read by the tool's main thread.
class OdomSource : public RTC::DataFlowComponentBase {
 public:
  OdomSource(RTC::Manager* manager, SourceSettings& settings);
  ~OdomSource() override;

  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t id) override;

 private:
  using OutPortType = RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer>;
  static constexpr std::chrono::milliseconds kFinishGrace{300};

  SourceSettings& settings_;
  RTC::TimedOdometry value_{};
  OutPortType outPort_;
  std::uint64_t sequence_ = 0;
  bool finishing_ = false;
  std::chrono::steady_clock::time_point finishAt_{};
};

extern const char* const odomSourceProfile[];
// `settings` must outlive the manager.
void registerOdomSourceFactory(RTC::Manager* manager, SourceSettings& settings);

}  // namespace vantrel::tools
