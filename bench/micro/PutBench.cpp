// One put() round trip through an object reference: to a servant of this process (omniORB's
// in-process call, no marshalling), and over loopback TCP to a sink process (the hop every branch
// of the hub pays).
#include <benchmark/benchmark.h>

#include "bench/micro/MicroOrb.h"
#include "idl/MyDataType.h"
#include "port/InPort.h"
#include "port/InPortCorbaProvider.h"
#include "port/SamplePut.h"

namespace {

using Sample = RTC::TimedOdometry;

RTC::InPortAny_ptr inProcessTarget() {
  static Sample bound{};
  static RTC::InPort<Sample, RTC::RingBuffer> port("In", bound, 64);
  // Made once and never deleted: the servant stays active in the root POA until the ORB goes.
  static RTC::InPortCorbaProvider<Sample>* provider = new RTC::InPortCorbaProvider<Sample>(port);
  static RTC::InPortAny_var ref = provider->_this();
  return ref.in();
}

// False, with the benchmark skipped, when there is no peer to put into.
bool reachable(benchmark::State& state, RTC::InPortAny_ptr target) {
  if (!CORBA::is_nil(target)) return true;
  state.SkipWithError("no target");
  return false;
}

void runPuts(benchmark::State& state, RTC::InPortAny_ptr target) {
  if (!reachable(state, target)) return;
  Sample s{};
  for (auto _ : state) {
    s.x += 1;
    CORBA::Any data;
    data <<= s;
    target->put(data);
  }
}

void BM_PutInProcess(benchmark::State& state) { runPuts(state, inProcessTarget()); }
BENCHMARK(BM_PutInProcess)->UseRealTime();

void BM_PutLoopback(benchmark::State& state) { runPuts(state, bench::loopbackSink()); }
BENCHMARK(BM_PutLoopback)->UseRealTime();

// Puts marshalled straight from the sample (what the hub's consumers send), two-way or oneway.
void putSamples(benchmark::State& state, bool oneway) {
  RTC::InPortAny_ptr target = bench::loopbackSink();
  if (!reachable(state, target)) return;
  const RTC::MarshalledTypeCode type(CORBA::TypeCode_var(RTC::typeCodeOf<Sample>()));
  Sample s{};
  for (auto _ : state) {
    s.x += 1;
    RTC::putSample(target, s, type, oneway);
  }
}

// The same round trip as BM_PutLoopback, marshalled straight from the sample.
void BM_PutLoopbackSample(benchmark::State& state) { putSamples(state, /*oneway=*/false); }
BENCHMARK(BM_PutLoopbackSample)->UseRealTime();

// A put sent without asking for the reply, two ways: a request of the dynamic invocation interface,
// and the consumers' own call descriptor. CPU time of the sending thread: what a oneway connector
// costs the hub per delivery (the sink keeps pace, so TCP's buffers never fill).
void BM_PutOnewayLoopbackRequest(benchmark::State& state) {
  RTC::InPortAny_ptr target = bench::loopbackSink();
  if (!reachable(state, target)) return;
  Sample s{};
  for (auto _ : state) {
    s.x += 1;
    CORBA::Any data;
    data <<= s;
    CORBA::Request_var request = target->_request("put");
    request->add_in_arg() <<= data;
    request->send_oneway();
  }
}
BENCHMARK(BM_PutOnewayLoopbackRequest);

void BM_PutOnewayLoopbackSample(benchmark::State& state) { putSamples(state, /*oneway=*/true); }
BENCHMARK(BM_PutOnewayLoopbackSample);

}  // namespace
