#pragma once

#include <dds/dds.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "idl/MyDataType.h"
#include "middleware/component/DataFlowComponentBase.h"
#include "middleware/manager/Manager.h"
#include "port/InPort.h"
#include "port/OutPort.h"
#include "port/PortCallback.h"
#include "port/RingBuffer.h"

namespace vantrel_dds {

// What the program hands its bridge, and what the bridge counts. Outlives the manager, and so do
// the DDS entities it names (0 where that direction is not bridged).
struct BridgeSettings {
  dds_entity_t writer = 0;  // the DDS topic the in-port's samples go to
  dds_entity_t reader = 0;  // the DDS topic the out-port's samples come from
  std::string frameId = "odom", childFrameId = "base_link";
  std::atomic<std::uint64_t> published{0}, delivered{0}, refused{0};
};

// A component between the hub and DDS, both ways, while active:
// - each sample arriving on "OdometryIn" is written to the DDS writer at once, in the thread that
//   delivers it (an ORB thread for push), so none is lost to the port's newest-only reads;
// - each cycle of its execution context takes what the DDS reader holds (keep last 10) and writes
//   it, oldest first, on "OdometryOut".
// Samples that arrive while inactive go nowhere; the ports' own counters (mwctl stats) count them.
// A DDS message whose stamp RTC::Time cannot hold is refused and counted.
class DdsBridge : public RTC::DataFlowComponentBase {
 public:
  DdsBridge(RTC::Manager* manager, BridgeSettings& settings);
  ~DdsBridge() override;

  RTC::ReturnCode_t onActivated(RTC::ExecutionContextHandle_t id) override;
  RTC::ReturnCode_t onDeactivated(RTC::ExecutionContextHandle_t id) override;
  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t id) override;

 private:
  using InPortType = RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer>;
  using OutPortType = RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer>;

  class Publisher : public RTC::WriteObserver<RTC::TimedOdometry> {
   public:
    explicit Publisher(BridgeSettings& settings) : settings_(settings) {}
    void operator()(const RTC::TimedOdometry& sample) override;
    std::atomic<bool> active{false};

   private:
    BridgeSettings& settings_;
  };

  BridgeSettings& settings_;
  Publisher publisher_;
  RTC::TimedOdometry inValue_{}, outValue_{};
  InPortType inPort_;
  OutPortType outPort_;
};

// `settings` must outlive the manager.
void registerDdsBridgeFactory(RTC::Manager* manager, BridgeSettings& settings);

}  // namespace vantrel_dds
