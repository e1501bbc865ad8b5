#pragma once

#include "middleware/PortProviderBase.h"

namespace RTC {

// Base of the providers that serve an out-port: peers pull the port's newest sample through them.
// A concrete provider puts its own object reference into properties_ once, in its constructor, and
// leaves publishing it to publishInterface().
class OutPortProvider : public PortProviderBase {
 public:
  OutPortProvider();
  ~OutPortProvider() override;
};

}  // namespace RTC
