#pragma once

#include <cstdint>
#include <vector>

#include "idl/MyDataType.h"
#include "middleware/component/DataFlowComponentBase.h"
#include "middleware/manager/Manager.h"
#include "port/InPort.h"
#include "port/OutPort.h"
#include "port/RingBuffer.h"

// The odometry fan-out hub: every new sample on "OdometryIn" is copied to the out-ports
// "OdometryOut0" ... "OdometryOut{N-1}", N being the configuration parameter "BranchNum" as it was
// at the last activation.
//
// Threads: the execution context calls every callback, never two at once, so the hub takes no lock;
// peers reach the ports' buffers, which lock themselves.
class Vantrel : public RTC::DataFlowComponentBase {
 public:
  explicit Vantrel(RTC::Manager* manager);
  ~Vantrel() override;

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::ExecutionContextHandle_t id) override;
  RTC::ReturnCode_t onDeactivated(RTC::ExecutionContextHandle_t id) override;
  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t id) override;

 protected:
  using InPortType = RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer>;
  using OutPortType = RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer>;

  // Publish a typed port to other components: wrap it in a port object that the component's port
  // registry owns from then on.
  void registerDataInPort(const char* name, InPortType& inport);
  void registerDataOutPort(const char* name, OutPortType& outport);

  std::int32_t branchNum = 0;
  RTC::TimedOdometry inSample{};
  InPortType inPort;
  RTC::TimedOdometry* outSamples = nullptr;
  std::vector<OutPortType*> outPorts;
  std::int32_t branchCount = 0;

 private:
  // Withdraws and destroys out-ports [0, count) and the out-data array; leaves no out-port.
  void releaseOutPorts(std::int32_t count);
};

// The factory pair and its registration.
RTC::RTObject_impl* createVantrel(RTC::Manager* manager);
void deleteVantrel(RTC::RTObject_impl* component);
void registerVantrelFactory(RTC::Manager* manager);

// The component profile: alternating keys and values, ended by an empty string.
extern const char* const vantrelProfile[];
