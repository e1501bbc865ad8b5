// One cycle of an active component whose onExecute does nothing, called in a tight loop: what the
// component base adds to every cycle before and after the component's own work (the hook list, the
// callback guards, the execute-time histogram), warm in the cache. An idle periodic hub pays this,
// cold, once per period.
#include <benchmark/benchmark.h>

#include <string>

#include "middleware/component/DataFlowComponentBase.h"

namespace {

class EmptyComponent : public RTC::DataFlowComponentBase {
 public:
  EmptyComponent() : RTC::DataFlowComponentBase(nullptr) {}
  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
};

// An event-driven context runs a cycle only when woken, and nothing wakes it here: the benchmark's
// thread is the only one that runs cycles.
void runCycles(benchmark::State& state, int hooks) {
  EmptyComponent component;
  RTC::Properties props;
  props.setProperty("ec.kind", "event");
  component.setInstance("Empty", "Empty0", props);
  const RTC::Outcome started = component.startStandalone();
  const std::string& reason = started.reason;
  if (!started.ok) {
    state.SkipWithError(("the component did not start: " + reason).c_str());
    return;
  }
  int calls = 0;
  for (int i = 0; i < hooks; ++i) component.addCycleHook([&calls] { ++calls; });
  // The component base is its context's target privately; only a C-style cast reaches past that,
  // which is what a benchmark of the cycle itself needs.
  auto& target = (RTC::ExecutionTarget&)component;
  for (auto _ : state) target.runCycle();
  benchmark::DoNotOptimize(calls);
  component.finalize();
}

void BM_ComponentCycle(benchmark::State& state) { runCycles(state, static_cast<int>(state.range(0))); }
BENCHMARK(BM_ComponentCycle)->Arg(0)->Arg(1);

}  // namespace
