#pragma once

namespace RTC {

// What an execution context drives; implemented by the component base.
class ExecutionTarget {
 public:
  virtual ~ExecutionTarget() = default;
  // Runs in the context's thread once per started context, before the first cycle.
  virtual void contextStarted() = 0;
  // One cycle: the component's onExecute when it is active.
  virtual void runCycle() = 0;
  // Runs in the context's thread once, after the last cycle.
  virtual void contextStopped() = 0;
};

}  // namespace RTC
