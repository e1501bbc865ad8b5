/*
 * Counts the samples handed to peers and stamps the steady time of the last one, as two
 * independent relaxed atomics.
 */
#include "middleware/OutPortProvider.h"

#include "middleware/StatisticsClock.h"

namespace RTC {

OutPortProvider::OutPortProvider(ActivationPlace place) : PortProviderBase(place) {}

OutPortProvider::~OutPortProvider() = default;

void OutPortProvider::notifyServed() {
  served_.fetch_add(1, std::memory_order_relaxed);
  lastServedNs_.store(steadyNowNs(), std::memory_order_relaxed);
}

}  // namespace RTC
