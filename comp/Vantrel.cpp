#include "comp/Vantrel.h"

#include <cstddef>
#include <cstdio>
#include <limits>
#include <new>

#include "middleware/base/StringUtil.h"

const char* const vantrelProfile[] = {
    "implementation_id",
    "Vantrel",
    "type_name",
    "Vantrel",
    "description",
    "Hub",
    "version",
    "1.0.0",
    "vendor",
    "VenderName",
    "category",
    "Hub",
    "activity_type",
    "PERIODIC",
    "kind",
    "DataFlowComponent",
    "max_instance",
    "1",
    "language",
    "C++",
    "lang_type",
    "compile",
    "conf.default.BranchNum",
    "4",
    "",
};

namespace {

// Byte size of `count` records; saturates instead of wrapping, so a negative count (which, taken as
// unsigned, is beyond any real memory) or a huge one asks for an impossible size.
std::size_t saturatingArrayBytes(std::int32_t count) {
  const std::size_t limit = std::numeric_limits<std::size_t>::max();
  if (count < 0) return limit;
  const std::size_t n = static_cast<std::size_t>(count);
  return n > limit / sizeof(RTC::TimedOdometry) ? limit : n * sizeof(RTC::TimedOdometry);
}

void formatOutPortName(char (&buffer)[32], std::int32_t index) {
  std::snprintf(buffer, sizeof buffer, "OdometryOut%d", index);
}

}  // namespace

Vantrel::Vantrel(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager), inPort("OdometryIn", inSample, 64, false, false, 0, 0) {
  registerDataInPort("OdometryIn", inPort);
}

Vantrel::~Vantrel() {
  // The in-port's port object writes into inPort: withdraw it while inPort still exists.
  withdrawAllPorts();
}

RTC::ReturnCode_t Vantrel::onInitialize() {
  bindConfig("BranchNum", branchNum, "4", RTC::stringToLong);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Vantrel::onActivated(RTC::ExecutionContextHandle_t) {
  std::printf("Num=%d\n", branchNum);
  std::fflush(stdout);
  branchCount = branchNum;

  const std::size_t bytes = saturatingArrayBytes(branchCount);
  if (bytes == std::numeric_limits<std::size_t>::max()) {
    branchCount = 0;  // nothing was made; a later deactivation must touch nothing
    throw std::bad_alloc();
  }
  try {
    outSamples = new RTC::TimedOdometry[static_cast<std::size_t>(branchCount)];
  } catch (...) {
    branchCount = 0;
    throw;
  }

  std::int32_t made = 0;
  try {
    for (std::int32_t i = 0; i < branchCount; ++i) {
      char name[32];
      formatOutPortName(name, i);
      auto* port = new OutPortType(name, outSamples[i], 8);
      try {
        registerDataOutPort(name, *port);
      } catch (...) {
        delete port;
        throw;
      }
      outPorts.push_back(port);
      made = i + 1;
    }
  } catch (...) {
    // Leave the hub as if never activated, so reset and a new activation start clean.
    releaseOutPorts(made);
    branchCount = 0;
    throw;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Vantrel::onDeactivated(RTC::ExecutionContextHandle_t) {
  releaseOutPorts(branchCount);
  return RTC::RTC_OK;
}

void Vantrel::releaseOutPorts(std::int32_t count) {
  for (std::int32_t i = 0; i < count && static_cast<std::size_t>(i) < outPorts.size(); ++i) {
    char name[32];
    formatOutPortName(name, i);
    // The port object goes first: once this returns no peer or publisher reaches the typed port.
    deletePortByName(name);
    delete outPorts[static_cast<std::size_t>(i)];
  }
  outPorts.clear();
  delete[] outSamples;
  outSamples = nullptr;
}

RTC::ReturnCode_t Vantrel::onExecute(RTC::ExecutionContextHandle_t) {
  if (!inPort.isNew()) return RTC::RTC_OK;
  inPort.read();
  for (std::int32_t i = 0; i < branchCount; ++i) {
    outSamples[i] = inSample;
    outPorts[static_cast<std::size_t>(i)]->write();
  }
  return RTC::RTC_OK;
}

RTC::RTObject_impl* createVantrel(RTC::Manager* manager) { return new Vantrel(manager); }

void deleteVantrel(RTC::RTObject_impl* component) {
  if (component != nullptr) delete component;
}

void registerVantrelFactory(RTC::Manager* manager) {
  RTC::Properties profile(vantrelProfile, 2147483647);
  manager->registerFactory(profile, createVantrel, deleteVantrel);
}
