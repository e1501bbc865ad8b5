/*
 * Joins a typed in-port to its peers and keeps the port's receive counts. On subscription, a
 * connector whose peer calls our providers needs only the shared-memory commit; otherwise a pull
 * connector is built and stored under its connector id. The owner's cycle hook then asks that
 * connector for samples. Removal undoes this in reverse and folds the connector's counts into
 * retired totals, which getStatistics() adds to those of the live connectors and the providers.
 */
#include "port/DataInPort.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "middleware/component/RTObject.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/statistics/ConnectorStatistics.h"

namespace RTC {

DataInPort::~DataInPort() {
  // First make the port unreachable and drop its connections, while our overrides still exist;
  // only then may the providers and consumers go.
  deactivate();
}

ReturnCode_t DataInPort::publishInterfaces(ConnectorProfile& profile, std::string& reason) {
  return ends_.publishInterfaces(profile, reason);
}

ReturnCode_t DataInPort::subscribeInterfaces(const ConnectorProfile& profile, std::string& reason) {
  if (ends_.peerCallsProviders(profile)) {  // the peer pushes into our provider
    shm_->commit(profile.properties, profile.connector_id.in());
    return RTC::RTC_OK;
  }

  std::unique_ptr<OutPortConsumer> consumer = ends_.subscribed(
      makeConsumer_(), profile,
      std::string("no peer out-port (") + ConnectorProperty::kOutPortRef + ") to pull from", reason);
  if (!consumer) return RTC::BAD_PARAMETER;
  Pull pull;
  pull.connector = std::make_shared<PullConnector>(std::move(consumer));
  if (RTObject_impl* owner = getOwner()) {
    // The hook holds only a weak reference, so it does not keep a removed connector alive; a late
    // call finds nothing to lock and does nothing.
    std::weak_ptr<PullConnector> weak = pull.connector;
    pull.hook = owner->addCycleHook([weak] {
      if (auto connector = weak.lock()) connector->request();
    });
  }
  MutexLock lock(pullsMutex_);
  pulls_[profile.connector_id.in()] = std::move(pull);
  return RTC::RTC_OK;
}

void DataInPort::unsubscribeInterfaces(const ConnectorProfile& profile) {
  // Comes before the lookup because a pushing connector has no entry in pulls_ and returns early
  // below.
  shm_->release(profile.properties);
  Pull pull;
  {
    MutexLock lock(pullsMutex_);
    auto it = pulls_.find(profile.connector_id.in());
    if (it == pulls_.end()) return;
    // Taken out under the lock, so that removing the hook and joining the thread happen without it
    // and getStatistics() is not held up meanwhile.
    pull = std::move(it->second);
    pulls_.erase(it);
  }
  if (pull.hook != 0 && getOwner() != nullptr) getOwner()->removeCycleHook(pull.hook);
  // Joins the connector's thread: after this no fetch writes into the in-port.
  pull.connector->stop();
  const ConnectorStatistics& counters = pull.connector->statistics();
  MutexLock lock(pullsMutex_);
  // Read after stop(), when the count is final; an earlier reading could lose the last fetches.
  retiredFetched_ += counters.sent();
  retiredLastFetchNs_ = std::max(retiredLastFetchNs_, counters.lastSentSteadyNs());
}

PortStats DataInPort::getStatistics(const ClockReading& now) {
  PortStats stats = PortBase::getStatistics(now);
  std::int64_t lastReceived = 0;
  // Shared copies: a connector removed meanwhile stays alive until we are done.
  std::vector<std::pair<std::string, std::shared_ptr<PullConnector>>> pulls;
  {
    MutexLock lock(pullsMutex_);
    for (const auto& entry : pulls_) pulls.emplace_back(entry.first, entry.second.connector);
    // Read under the same lock as the list: a connector is erased before its count is retired, so
    // its fetches are never counted twice.
    stats.received = retiredFetched_;
    lastReceived = retiredLastFetchNs_;
  }
  for (const auto& provider : ends_.providers) {
    stats.received += provider->receivedCount();
    stats.refused += provider->refusedCount();
    lastReceived = std::max(lastReceived, provider->lastReceivedSteadyNs());
  }

  stats.connectors.length(static_cast<CORBA::ULong>(pulls.size()));
  for (CORBA::ULong i = 0; i < pulls.size(); ++i) {
    const ConnectorStatistics& counters = pulls[i].second->statistics();
    describeConnector(pulls[i].first, stats.connectors[i]);
    counters.snapshot(now, stats.connectors[i]);
    // For a pull connector, sent counts what it fetched into this port, hence it adds to received.
    // The shared-memory provider was already counted in the provider loop.
    stats.received += stats.connectors[i].sent;
    lastReceived = std::max(lastReceived, counters.lastSentSteadyNs());
  }
  shm_->statistics(
      now, [this](const std::string& id, ConnectorStats& into) { describeConnector(id, into); },
      stats.connectors);
  const BufferTally tally = tally_();
  stats.read = tally.taken;
  stats.overwritten_unread = tally.overwrittenUnread;
  stats.last_received_steady_ns = lastReceived;
  stats.last_received_wall_ns = now.wallOf(lastReceived);
  return stats;
}

}  // namespace RTC
