#pragma once

#include <functional>

#include "middleware/PortProviderBase.h"

namespace RTC {

// Base of the providers that serve an in-port: peers push samples into the port through them.
// Adds to the shared provider base the hook by which a provider tells its port that a sample
// arrived, so that an event-driven execution context runs at once.
class InPortProvider : public PortProviderBase {
 public:
  InPortProvider();
  ~InPortProvider() override;

  // Set by the port object once, before the port is published; never changed afterwards, which is
  // what lets ORB threads call notifyReceived() without a lock.
  void setReceivedListener(std::function<void()> listener);

 protected:
  // Called by the concrete provider after each sample that it wrote into the buffer, in the ORB
  // thread of that call, with no buffer lock held. Does nothing when no listener is set.
  void notifyReceived();

 private:
  std::function<void()> receivedListener_;
};

}  // namespace RTC
