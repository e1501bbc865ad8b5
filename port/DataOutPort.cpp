#include "port/DataOutPort.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "middleware/ConnectorCheck.h"
#include "middleware/ConnectorProperties.h"
#include "middleware/ConnectorStatistics.h"

namespace RTC {

DataOutPort::~DataOutPort() {
  // Stops every publisher and makes the port unreachable while our overrides still exist.
  deactivate();
  for (auto* provider : providers_) delete provider;
  for (auto* consumer : consumers_) delete consumer;
}

ReturnCode_t DataOutPort::publishInterfaces(ConnectorProfile& profile, std::string& reason) {
  reason = checkDataPortConnector(profile.properties);
  if (!reason.empty()) return RTC::BAD_PARAMETER;
  if (!isPushConnector(profile.properties)) {
    for (auto* provider : providers_) provider->publishInterface(profile.properties);
  }
  return RTC::RTC_OK;
}

ReturnCode_t DataOutPort::subscribeInterfaces(const ConnectorProfile& profile, std::string& reason) {
  if (!isPushConnector(profile.properties)) return RTC::RTC_OK;  // the peer pulls from our provider

  std::unique_ptr<InPortConsumer> consumer(consumers_.front()->clone());
  if (!consumer->subscribeInterface(profile.properties)) {
    reason = std::string("the connector carries no usable peer in-port (") + ConnectorProperty::kInPortRef +
             ") to push to";
    return RTC::BAD_PARAMETER;
  }
  std::shared_ptr<PublisherBase> publisher =
      publisherFactory_.create(std::move(consumer), profile.properties, reason);
  if (!publisher) return RTC::BAD_PARAMETER;
  {
    std::lock_guard<std::mutex> lock(publishersMutex_);
    publishers_[profile.connector_id.in()] = publisher;
  }
  outport_.addPublisher(std::move(publisher));
  return RTC::RTC_OK;
}

PortStats DataOutPort::getStatistics(const ClockReading& now) {
  PortStats stats = PortBase::getStatistics(now);
  std::int64_t lastServed = 0;
  for (auto* provider : providers_) {
    stats.served += provider->servedCount();
    lastServed = std::max(lastServed, provider->lastServedSteadyNs());
  }
  stats.last_served_steady_ns = lastServed;
  stats.last_served_wall_ns = now.wallOf(lastServed);

  // Shared copies: a connector removed meanwhile keeps its publisher alive until we are done.
  std::vector<std::pair<std::string, std::shared_ptr<PublisherBase>>> publishers;
  {
    std::lock_guard<std::mutex> lock(publishersMutex_);
    publishers.assign(publishers_.begin(), publishers_.end());
  }
  CORBA::ULong n = 0;
  stats.connectors.length(static_cast<CORBA::ULong>(publishers.size()));
  for (const auto& entry : publishers) {
    const ConnectorStatistics* counters = entry.second->statistics();
    if (counters == nullptr) continue;
    describeConnector(entry.first, stats.connectors[n]);
    counters->snapshot(now, stats.connectors[n]);
    ++n;
  }
  stats.connectors.length(n);
  // After every connector's outcomes, so that no count shows more outcomes than writes.
  const BufferTally tally = outport_.portTally();
  stats.written = tally.written;
  stats.read = tally.taken;
  stats.overwritten_unread = tally.overwrittenUnread;
  for (CORBA::ULong i = 0; i < n; ++i) {
    const auto found = std::find_if(publishers.begin(), publishers.end(), [&](const auto& entry) {
      return entry.first == stats.connectors[i].connector_id.in();
    });
    if (found != publishers.end() && found->second->statistics() != nullptr) {
      stats.connectors[i].written = found->second->statistics()->writtenSinceStart(tally);
    }
  }
  return stats;
}

void DataOutPort::unsubscribeInterfaces(const ConnectorProfile& profile) {
  std::shared_ptr<PublisherBase> publisher;
  {
    std::lock_guard<std::mutex> lock(publishersMutex_);
    auto it = publishers_.find(profile.connector_id.in());
    if (it == publishers_.end()) return;
    publisher = std::move(it->second);
    publishers_.erase(it);
  }
  outport_.removePublisher(publisher.get());
  // Joins the publisher's thread: after this nothing pushes through its consumer.
  publisher->stop();
}

}  // namespace RTC
