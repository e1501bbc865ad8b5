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
// how a wheel-size correction looks on odometry integrated from the origin.
//
// Threads: the execution context runs every callback, one at a time, and applies configuration
// changes between them, so the component takes no lock.
class VelocityScaler : public RTC::DataFlowComponentBase {
 public:
  explicit VelocityScaler(RTC::Manager* manager);

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t id) override;

 private:
  double gain_ = 1.0;
  RTC::TimedOdometry in_{};
  RTC::TimedOdometry out_{};
  RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer> inPort_;
  RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer> outPort_;
};

// Registers the component type "VelocityScaler" with the manager and creates its first instance,
// VelocityScaler0. False when that failed; the manager has said why on standard error.
bool startVelocityScaler(RTC::Manager* manager);
