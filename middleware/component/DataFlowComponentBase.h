#pragma once

#include "middleware/component/RTObject.h"

namespace RTC {

// A data-flow component: driven by its execution context, exchanging samples through data ports.
class DataFlowComponentBase : public RTObject_impl {
 public:
  explicit DataFlowComponentBase(Manager* manager) : RTObject_impl(manager) {}
  ~DataFlowComponentBase() override = default;
};

}  // namespace RTC
