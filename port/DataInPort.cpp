#include "port/DataInPort.h"

#include "middleware/ConnectorCheck.h"
#include "middleware/RTObject.h"

namespace RTC {

DataInPort::~DataInPort() {
  // First make the port unreachable and drop its connections, while our overrides still exist;
  // only then may the providers and consumers go.
  deactivate();
  for (auto* provider : providers_) delete provider;
  for (auto* consumer : consumers_) delete consumer;
}

ReturnCode_t DataInPort::publishInterfaces(ConnectorProfile& profile, std::string& reason) {
  reason = checkDataPortConnector(profile.properties);
  if (!reason.empty()) return RTC::BAD_PARAMETER;
  if (isPushConnector(profile.properties)) {
    for (auto* provider : providers_) provider->publishInterface(profile.properties);
  }
  return RTC::RTC_OK;
}

ReturnCode_t DataInPort::subscribeInterfaces(const ConnectorProfile& profile, std::string& reason) {
  if (isPushConnector(profile.properties)) return RTC::RTC_OK;  // the peer pushes into our provider

  std::unique_ptr<OutPortConsumer> consumer = makeConsumer_();
  if (!consumer->subscribeInterface(profile.properties)) {
    reason = "the connector carries no peer out-port (dataport.corba_any.outport_ref) to pull from";
    return RTC::BAD_PARAMETER;
  }
  Pull pull;
  pull.connector = std::make_shared<PullConnector>(std::move(consumer));
  if (RTObject_impl* owner = getOwner()) {
    std::weak_ptr<PullConnector> weak = pull.connector;
    pull.hook = owner->addCycleHook([weak] {
      if (auto connector = weak.lock()) connector->request();
    });
  }
  std::lock_guard<std::mutex> lock(pullsMutex_);
  pulls_[profile.connector_id.in()] = std::move(pull);
  return RTC::RTC_OK;
}

void DataInPort::unsubscribeInterfaces(const ConnectorProfile& profile) {
  Pull pull;
  {
    std::lock_guard<std::mutex> lock(pullsMutex_);
    auto it = pulls_.find(profile.connector_id.in());
    if (it == pulls_.end()) return;
    pull = std::move(it->second);
    pulls_.erase(it);
  }
  if (pull.hook != 0 && getOwner() != nullptr) getOwner()->removeCycleHook(pull.hook);
  // Joins the connector's thread: after this no fetch writes into the in-port.
  pull.connector->stop();
}

}  // namespace RTC
