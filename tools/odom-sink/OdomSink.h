#pragma once

#include "idl/MyDataType.h"
#include "middleware/component/DataFlowComponentBase.h"
#include "middleware/manager/Manager.h"
#include "port/InPort.h"
#include "port/PortCallback.h"
#include "port/RingBuffer.h"
#include "tools/common/SampleClock.h"
#include "tools/common/SampleStats.h"

namespace vantrel::tools {

// Receives odometry on "OdometryIn" and accounts for every sample as it arrives: sequence number
// (the sample's x), latency from its stamp on `clock`. Counting happens in the in-port's write
// observer, in the thread that delivers the sample (an ORB thread for push, the execution context
// for pull), so no sample escapes it even when several arrive between two cycles. A pull connector
// fetches the newest sample once per cycle whether it is new or not: what it fetched before counts
// as a repeat, not a duplicate, and the all-zero record of an out-port that was never written
// counts as unstamped; neither adds to the received count or the latency.
//
// The statistics outlive the component: the manager destroys it during shutdown, and the tool
// prints the summary afterwards.
class OdomSink : public RTC::DataFlowComponentBase {
 public:
  OdomSink(RTC::Manager* manager, SampleStats& stats, ClockKind clock);
  ~OdomSink() override;

  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t id) override;

 private:
  using InPortType = RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer>;

  class Counter : public RTC::WriteObserver<RTC::TimedOdometry> {
   public:
    Counter(SampleStats& stats, ClockKind clock) : stats_(stats), clock_(clock) {}
    void operator()(const RTC::TimedOdometry& sample) override;

   private:
    SampleStats& stats_;
    const ClockKind clock_;
  };

  Counter counter_;
  RTC::TimedOdometry value_{};
  InPortType inPort_;
};

// The component profile and the factory. The factory builds on the settings given to
// registerOdomSinkFactory, which must outlive the manager.
extern const char* const odomSinkProfile[];
void registerOdomSinkFactory(RTC::Manager* manager, SampleStats& stats, ClockKind clock);

}  // namespace vantrel::tools
