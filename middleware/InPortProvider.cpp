/*
 * Counts what a concrete provider reports as stored or refused, stamps the time of the latest
 * stored sample and passes each arrival on to the port's listener.
 */
#include "middleware/InPortProvider.h"

#include <utility>

#include "middleware/StatisticsClock.h"

namespace RTC {

InPortProvider::InPortProvider(ActivationPlace place) : PortProviderBase(place) {}

InPortProvider::~InPortProvider() = default;

void InPortProvider::setReceivedListener(std::function<void()> listener) {
  receivedListener_ = std::move(listener);
}

void InPortProvider::notifyReceived() {
  received_.fetch_add(1, std::memory_order_relaxed);
  lastReceivedNs_.store(steadyNowNs(), std::memory_order_relaxed);
  // The listener runs in the calling thread, after this arrival has been counted and stamped.
  if (receivedListener_) receivedListener_();
}

void InPortProvider::notifyRefused() { refused_.fetch_add(1, std::memory_order_relaxed); }

}  // namespace RTC
