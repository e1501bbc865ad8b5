#pragma once

#include <functional>
#include <utility>

#include "middleware/connector/InPortConsumer.h"

namespace vantrel_test {

// A peer for publisher tests: each push() runs the test's callback and talks to no ORB. Clones share
// the callback's target, as a publisher's consumer is a clone of the port's, so whatever the
// callback captures must outlive every clone.
class CallbackConsumer : public RTC::InPortConsumer {
 public:
  explicit CallbackConsumer(std::function<void()> onPush) : onPush_(std::move(onPush)) {}
  void push() override { onPush_(); }
  InPortConsumer* clone() const override { return new CallbackConsumer(onPush_); }
  bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
  void unsubscribeInterface(const SDOPackage::NVList&) override {}

 private:
  std::function<void()> onPush_;
};

}  // namespace vantrel_test
