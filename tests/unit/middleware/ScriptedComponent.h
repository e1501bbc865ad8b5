/*
 * Gives tests a data-flow component whose callbacks return or throw what the test chose
 * beforehand. The callbacks all funnel through run(), which checks for overlap, logs the name and
 * only then looks up the answer. The test steers and watches from its own thread: answers,
 * counters and flags are atomics, the call log sits behind a mutex.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "middleware/base/StringUtil.h"
#include "middleware/component/DataFlowComponentBase.h"
#include "support/WaitFor.h"

namespace vantrel_test {

// How a scripted callback answers.
enum class Answer { Ok, Error, ThrowBadAlloc };

// A component whose callbacks answer as the test tells them, record their order and check that no
// two of them ever overlap.
class ScriptedComponent : public RTC::DataFlowComponentBase {
 public:
  // Unscoped, so that a slot indexes answers without a cast; SlotCount sizes that array and has to
  // stay last.
  enum Slot { Initialize, Activated, Deactivated, Execute, Aborting, Error, Reset, Finalize, SlotCount };

  ScriptedComponent() : RTC::DataFlowComponentBase(nullptr) {
    // Before C++20 a default-constructed atomic holds no usable value, so each slot is set before
    // a callback can load it.
    for (auto& a : answers) a = Answer::Ok;
  }

  std::atomic<Answer> answers[SlotCount];
  std::atomic<int> executions{0};
  std::atomic<int> gain{1};  // bound to "Gain"
  std::atomic<bool> overlapped{false};

  RTC::ReturnCode_t onInitialize() override {
    // Bound before run(), so the binding exists even when the scripted answer is a failure or a
    // throw.
    bindConfig("Gain", gainValue_, "1", RTC::stringToLong);
    return run(Initialize, "initialize");
  }
  RTC::ReturnCode_t onActivated(RTC::ExecutionContextHandle_t) override {
    return run(Activated, "activated");
  }
  RTC::ReturnCode_t onDeactivated(RTC::ExecutionContextHandle_t) override {
    return run(Deactivated, "deactivated");
  }
  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override {
    // Read twice around a yield: a configuration change racing the callback would show as a change.
    const int before = gainValue_;
    std::this_thread::yield();
    if (gainValue_ != before) overlapped = true;
    // Counted ahead of run(), so an execution that answers Error or throws still counts.
    ++executions;
    // The null name keeps executions out of calls(), which would otherwise grow with every cycle.
    return run(Execute, nullptr);
  }
  RTC::ReturnCode_t onAborting(RTC::ExecutionContextHandle_t) override { return run(Aborting, "aborting"); }
  RTC::ReturnCode_t onError(RTC::ExecutionContextHandle_t) override { return run(Error, nullptr); }
  RTC::ReturnCode_t onReset(RTC::ExecutionContextHandle_t) override { return run(Reset, "reset"); }
  RTC::ReturnCode_t onFinalize() override { return run(Finalize, "finalize"); }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(callsMutex_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> lock(callsMutex_);
    calls_.clear();
  }
  int gainValue() const { return gainValue_; }

  // Waits up to `timeout` for `count` executions.
  bool waitForExecutions(int count, std::chrono::milliseconds timeout) {
    return vantrel_test::waitFor([&] { return executions.load() >= count; }, timeout,
                                 std::chrono::milliseconds(1));
  }
  bool waitForState(RTC::LifeCycleState state, std::chrono::milliseconds timeout) {
    return vantrel_test::waitFor([&] { return getState() == state; }, timeout, std::chrono::milliseconds(1));
  }

 private:
  RTC::ReturnCode_t run(Slot slot, const char* name) {
    // exchange() yields the previous value: true means another callback was still between here and
    // the reset below.
    if (inCallback_.exchange(true)) overlapped = true;
    if (name != nullptr) {
      std::lock_guard<std::mutex> lock(callsMutex_);
      calls_.push_back(name);
    }
    const Answer answer = answers[slot].load();
    // Cleared before answering: a throw that left it set would make the next callback look like an
    // overlap.
    inCallback_ = false;
    switch (answer) {
      case Answer::Ok:
        return RTC::RTC_OK;
      case Answer::Error:
        return RTC::RTC_ERROR;
      case Answer::ThrowBadAlloc:
        throw std::bad_alloc();
    }
    return RTC::RTC_OK;
  }

  std::atomic<bool> inCallback_{false};
  std::mutex callsMutex_;
  std::vector<std::string> calls_;
  std::int32_t gainValue_ = 0;
};

}  // namespace vantrel_test
