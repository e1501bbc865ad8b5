#pragma once

namespace RTC {

// Tells a port's hooks how the sample they see arrived. A pull connector stores whatever its peer
// holds newest, whether or not it fetched that sample before; a receiver that counts duplicates
// must not take those repeats for a fault of the push path. The flag is per thread and set only
// for the span of one fetch, so a push that another thread delivers meanwhile is never marked.
bool isPulledDelivery();

// Marks the calling thread as storing a fetched sample until destroyed. Not copyable; nests.
class PulledDeliveryScope {
 public:
  PulledDeliveryScope();
  ~PulledDeliveryScope();
  PulledDeliveryScope(const PulledDeliveryScope&) = delete;
  PulledDeliveryScope& operator=(const PulledDeliveryScope&) = delete;

 private:
  bool outer_;
};

}  // namespace RTC
