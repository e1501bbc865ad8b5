#include "port/DataOutPort.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "middleware/connector/ConnectorProperties.h"
#include "middleware/statistics/ConnectorStatistics.h"

namespace RTC {

DataOutPort::~DataOutPort() {
  // Stops every publisher and makes the port unreachable while our overrides still exist.
  deactivate();
}

ReturnCode_t DataOutPort::publishInterfaces(ConnectorProfile& profile, std::string& reason) {
  return ends_.publishInterfaces(profile, reason);
}

ReturnCode_t DataOutPort::subscribeInterfaces(const ConnectorProfile& profile, std::string& reason) {
  if (ends_.peerCallsProviders(profile)) return RTC::RTC_OK;  // the peer pulls from our provider

  std::unique_ptr<InPortConsumer> consumer;
  if (ShmInPortProvider::asksFor(profile.properties)) {
    consumer = subscribeShm_(profile, reason);
  } else {
    if (ShmInPortProvider::mayTake(profile.properties) &&
        NVUtil::isString(profile.properties, ShmProperty::kSegment)) {
      // The in-port's side offered its ring: taken when it is on this host and of this user.
      // Otherwise (another host, another user, a segment refused) the connector goes by CORBA.
      std::string declined;
      consumer = subscribeShm_(profile, declined);
    }
    if (!consumer) {
      consumer = ends_.subscribed(
          std::unique_ptr<InPortConsumer>(ends_.consumers.front()->clone()), profile,
          std::string("no usable peer in-port (") + ConnectorProperty::kInPortRef + ") to push to", reason);
    }
  }
  if (!consumer) return RTC::BAD_PARAMETER;
  std::shared_ptr<PublisherBase> publisher =
      publisherFactory_.create(std::move(consumer), profile.properties, reason);
  if (!publisher) return RTC::BAD_PARAMETER;
  {
    MutexLock lock(publishersMutex_);
    publishers_[profile.connector_id.in()] = publisher;
  }
  outport_.addPublisher(std::move(publisher));
  return RTC::RTC_OK;
}

PortStats DataOutPort::getStatistics(const ClockReading& now) {
  PortStats stats = PortBase::getStatistics(now);
  std::int64_t lastServed = 0;
  for (const auto& provider : ends_.providers) {
    stats.served += provider->servedCount();
    const OutPortProvider::ServedParts parts = provider->servedParts();
    stats.served_new += parts.fresh;
    stats.served_taken_by_push += parts.takenByPush;
    stats.served_repeated += parts.repeated;
    lastServed = std::max(lastServed, provider->lastServedSteadyNs());
  }
  stats.last_served_steady_ns = lastServed;
  stats.last_served_wall_ns = now.wallOf(lastServed);

  // Shared copies: a connector removed meanwhile keeps its publisher alive until we are done.
  std::vector<std::pair<std::string, std::shared_ptr<PublisherBase>>> publishers;
  {
    MutexLock lock(publishersMutex_);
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
  const BufferTally tally = tally_();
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
    MutexLock lock(publishersMutex_);
    auto it = publishers_.find(profile.connector_id.in());
    // A connector whose peer pulls has no entry here, so there is nothing to stop.
    if (it == publishers_.end()) return;
    publisher = std::move(it->second);
    publishers_.erase(it);
  }
  // Detached before it is stopped; the local share keeps the publisher alive through both steps.
  outport_.removePublisher(publisher.get());
  // Joins the publisher's thread: after this nothing pushes through its consumer.
  publisher->stop();
}

}  // namespace RTC
