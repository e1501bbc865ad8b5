#pragma once

#include "idl/MyDataType.h"
#include "middleware/component/DataFlowComponentBase.h"
#include "middleware/manager/Manager.h"
#include "port/InPort.h"
#include "port/OutPort.h"
#include "port/RingBuffer.h"

// Scales a robot's linear velocity as its odometry shows it: every new sample on "OdometryIn" leaves
// on "OdometryOut" with x and y multiplied by the configuration parameter "Gain" (1 by default),
// heading and time stamp as they came. Travelled distance grows with linear velocity, so this is
// how a wheel-size correction looks on odometry integrated from the origin. The scaled motion also
// leaves on "VelocityOut" as RTC::TimedVelocity: v, the speed between the last two scaled poses,
// and w, the turn rate, over the time between their stamps (both 0 until two samples came).
//
// Threads: the execution context runs every callback, one at a time, and applies configuration
// changes between them, so the component takes no lock.
class VelocityScaler : public RTC::DataFlowComponentBase {
 public:
  explicit VelocityScaler(RTC::Manager* manager);

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t id) override;

 private:
  // The motion from the previous scaled pose to out_, stamped like out_.
  void updateVelocity();

  double gain_ = 1.0;
  RTC::TimedOdometry in_{};
  RTC::TimedOdometry out_{};
  RTC::TimedOdometry previous_{};
  bool hasPrevious_ = false;
  RTC::TimedVelocity velocity_{};
  RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer> inPort_;
  RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer> outPort_;
  RTC::OutPort<RTC::TimedVelocity, RTC::RingBuffer> velocityPort_;
};

// Registers the component type "VelocityScaler" with the manager and creates its first instance,
// VelocityScaler0. False when that failed; the manager has said why on standard error.
bool startVelocityScaler(RTC::Manager* manager);
