/*
 * Counts what peers push in and passes each stored sample on to the port base when one is set.
 */
#include "middleware/port/InPortProvider.h"

#include "middleware/base/StatisticsClock.h"
#include "middleware/port/PortBase.h"

namespace RTC {

InPortProvider::InPortProvider(ActivationPlace place) : PortProviderBase(place) {}

InPortProvider::~InPortProvider() = default;

void InPortProvider::notifyReceived() {
  received_.fetch_add(1, std::memory_order_relaxed);
  lastReceivedNs_.store(steadyNowNs(), std::memory_order_relaxed);
  // Comes last, so whatever this call runs in this thread finds the sample already counted.
  if (port_ != nullptr) port_->dataReceived();
}

void InPortProvider::notifyRefused() { refused_.fetch_add(1, std::memory_order_relaxed); }

}  // namespace RTC
