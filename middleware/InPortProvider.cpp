#include "middleware/InPortProvider.h"

#include <utility>

namespace RTC {

InPortProvider::InPortProvider() = default;

InPortProvider::~InPortProvider() = default;

void InPortProvider::setReceivedListener(std::function<void()> listener) {
  receivedListener_ = std::move(listener);
}

void InPortProvider::notifyReceived() {
  if (receivedListener_) receivedListener_();
}

}  // namespace RTC
