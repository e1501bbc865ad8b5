/*
 * Counts the answers given to pulling peers and, when the read's receipt is tracked, sorts each
 * into fresh, taken by push or repeated by comparing its sample number with the newest one served
 * so far.
 */
#include "middleware/port/OutPortProvider.h"

#include "middleware/base/StatisticsClock.h"

namespace RTC {

OutPortProvider::OutPortProvider(ActivationPlace place) : PortProviderBase(place) {}

OutPortProvider::~OutPortProvider() = default;

void OutPortProvider::notifyServed() {
  served_.fetch_add(1, std::memory_order_relaxed);
  lastServedNs_.store(steadyNowNs(), std::memory_order_relaxed);
}

void OutPortProvider::notifyServed(const TakeReceipt& receipt) {
  if (receipt.tracked) {
    // Raise the newest served number to this sample's; whether it was below says whether any get
    // had served this sample before.
    const std::uint64_t sample = receipt.tally.written;
    std::uint64_t before = lastServedSample_.load(std::memory_order_relaxed);
    // A failed exchange reloads before, so the loop ends once the stored number is at least
    // sample. With 4 stored, a get of sample 5 leaves before at 4 and stores 5; the next get of 5
    // finds before at 5 and, if not taken, counts as repeated.
    while (before < sample &&
           !lastServedSample_.compare_exchange_weak(before, sample, std::memory_order_relaxed)) {
    }
    if (receipt.taken) {
      servedFresh_.fetch_add(1, std::memory_order_relaxed);
    } else if (sample != 0 && before < sample) {
      servedTakenByPush_.fetch_add(1, std::memory_order_relaxed);
    } else {
      servedRepeated_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  notifyServed();
}

OutPortProvider::ServedParts OutPortProvider::servedParts() const {
  ServedParts parts;
  parts.fresh = servedFresh_.load(std::memory_order_relaxed);
  parts.takenByPush = servedTakenByPush_.load(std::memory_order_relaxed);
  parts.repeated = servedRepeated_.load(std::memory_order_relaxed);
  return parts;
}

}  // namespace RTC
