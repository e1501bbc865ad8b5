/*
 * Carries odometry both ways between a component's ports and DDS endpoints that the caller opened.
 * Outgoing samples pass through the Publisher observer in the delivering thread; incoming messages
 * are polled by onExecute and written to the out-port. The active flag gates the outgoing way, and
 * the shared BridgeSettings holds the endpoints and the atomic counters. registerDdsBridgeFactory
 * has to run before the manager creates the component, since the factory reads g_settings.
 */
#include "tools/dds-bridge/DdsBridge.h"

#include "port/PortRegistration.h"
#include "tools/dds-bridge/DdsOdometry.h"

namespace vantrel_dds {

// clang-format off
const char* const ddsBridgeProfile[] = {
    "implementation_id", "DdsBridge",
    "type_name", "DdsBridge",
    "description", "Odometry between ports and DDS topics named and typed as ROS 2 names and types them",
    "version", "1.0.0",
    "vendor", "Vantrel",
    "category", "Tool",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    "",
};
// clang-format on

namespace {

constexpr std::uint32_t kTakeBatch = 16;
// Bounds one cycle's work: a peer publishing faster than this per cycle loses what keep-last-10
// overwrites, never delays the context.
constexpr int kBatchesPerCycle = 8;

// The factory is a plain function pointer: it finds its settings here.
BridgeSettings* g_settings = nullptr;

RTC::RTObject_impl* createDdsBridge(RTC::Manager* manager) { return new DdsBridge(manager, *g_settings); }
void deleteDdsBridge(RTC::RTObject_impl* component) { delete component; }

}  // namespace

void DdsBridge::Publisher::operator()(const RTC::TimedOdometry& sample) {
  if (settings_.writer == 0 || !active.load()) return;
  const auto message = toDds(sample, settings_.frameId, settings_.childFrameId);
  if (dds_write(settings_.writer, &message) == DDS_RETCODE_OK) ++settings_.published;
}

DdsBridge::DdsBridge(RTC::Manager* manager, BridgeSettings& settings)
    : RTC::DataFlowComponentBase(manager),
      settings_(settings),
      publisher_(settings),
      inPort_("OdometryIn", inValue_, 64),
      outPort_("OdometryOut", outValue_, 8) {
  // publisher_ is declared before inPort_, so it is destroyed after the port that was given its
  // address.
  inPort_.setWriteObserver(&publisher_);
  RTC::registerDataInPort(*this, "OdometryIn", inPort_);
  RTC::registerDataOutPort(*this, "OdometryOut", outPort_);
}

DdsBridge::~DdsBridge() = default;

RTC::ReturnCode_t DdsBridge::onActivated(RTC::ExecutionContextHandle_t) {
  if (settings_.reader != 0) {
    // What DDS delivered while inactive is not sent on.
    void* samples[kTakeBatch] = {nullptr};
    dds_sample_info_t infos[kTakeBatch];
    // Discards at most 8 * 16 = 128 samples, so a fast peer cannot hold up activation.
    for (int batch = 0; batch < kBatchesPerCycle; ++batch) {
      const dds_return_t n = dds_take(settings_.reader, samples, infos, kTakeBatch, kTakeBatch);
      if (n <= 0) break;
      dds_return_loan(settings_.reader, samples, n);
    }
  }
  publisher_.active.store(true);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t DdsBridge::onDeactivated(RTC::ExecutionContextHandle_t) {
  publisher_.active.store(false);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t DdsBridge::onExecute(RTC::ExecutionContextHandle_t) {
  // Samples are published on arrival; taking the newest keeps the port's unread flag honest.
  if (inPort_.isNew()) inPort_.read();
  if (settings_.reader == 0) return RTC::RTC_OK;
  // A null first pointer makes dds_take lend its own sample memory, which has to be handed back
  // with dds_return_loan.
  void* samples[kTakeBatch] = {nullptr};
  dds_sample_info_t infos[kTakeBatch];
  for (int batch = 0; batch < kBatchesPerCycle; ++batch) {
    const dds_return_t n = dds_take(settings_.reader, samples, infos, kTakeBatch, kTakeBatch);
    if (n <= 0) break;
    for (dds_return_t i = 0; i < n; ++i) {
      // Entries without valid data report a change of instance state and carry no message.
      if (!infos[i].valid_data) continue;
      if (!fromDds(*static_cast<const nav_msgs_msg_dds__Odometry_*>(samples[i]), outValue_)) {
        ++settings_.refused;
        continue;
      }
      // Sends outValue_, which the port was bound to at construction and fromDds has just filled.
      outPort_.write();
      ++settings_.delivered;
    }
    // Comes after the loop because samples points into the loan until then.
    dds_return_loan(settings_.reader, samples, n);
    // A short batch means the reader was drained: 10 of 16 ends the cycle without another take.
    if (n < static_cast<dds_return_t>(kTakeBatch)) break;
  }
  return RTC::RTC_OK;
}

void registerDdsBridgeFactory(RTC::Manager* manager, BridgeSettings& settings) {
  g_settings = &settings;
  RTC::Properties profile(ddsBridgeProfile);
  manager->registerFactory(profile, createDdsBridge, deleteDdsBridge);
}

}  // namespace vantrel_dds
