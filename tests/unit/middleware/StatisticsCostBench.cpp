// What the connector counters cost on the data path: an out-port write with its notify and push,
// with and without statistics, and the counting primitives alone. Not a test: run it by hand on
// a quiet machine (Release build) and compare the pairs.
#include "idl/MyDataType.h"

#include <benchmark/benchmark.h>
#include <omniORB4/CORBA.h>

#include <memory>

#include "middleware/connector/PublisherFlush.h"
#include "middleware/connector/PublisherNew.h"
#include "middleware/orb/OrbContext.h"
#include "middleware/statistics/ConnectorStatistics.h"
#include "port/InPort.h"
#include "port/InPortCorbaConsumer.h"
#include "port/InPortCorbaProvider.h"
#include "port/OutPort.h"

namespace {

using Odometry = RTC::TimedOdometry;

// A consumer that does nothing: what remains is the port's and the publisher's own work.
class NullConsumer : public RTC::InPortConsumer {
 public:
  void push() override {}
  InPortConsumer* clone() const override { return new NullConsumer; }
  bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
  void unsubscribeInterface(const SDOPackage::NVList&) override {}
};

// write() + notify() + a Flush push through the CORBA consumer into an in-port provider of this
// process: the whole forwarding path of one branch short of the network (a colocated put). The
// argument says whether the connector keeps statistics.
void BM_WriteNotifyPushColocated(benchmark::State& state) {
  const bool counted = state.range(0) != 0;
  Odometry inValue{};
  RTC::InPort<Odometry, RTC::RingBuffer> inport("In", inValue, 8);
  auto* provider = new RTC::InPortCorbaProvider<Odometry>(inport);
  SDOPackage::NVList props;
  NVUtil::appendString(props, "dataport.interface_type", "CORBA_Any");
  NVUtil::appendString(props, "dataport.dataflow_type", "Push");
  provider->publishInterface(props);

  Odometry outValue{};
  RTC::OutPort<Odometry, RTC::RingBuffer> outport("Out", outValue, 8);
  auto consumer = std::make_unique<RTC::InPortCorbaConsumer<Odometry>>(outport);
  consumer->subscribeInterface(props);
  auto publisher = std::make_shared<RTC::PublisherFlush>(
      std::move(consumer), counted ? std::make_unique<RTC::ConnectorStatistics>() : nullptr);
  outport.addPublisher(publisher);

  Odometry sample{};
  for (auto _ : state) {
    sample.x += 1.0;
    outport.write(sample);
  }
  benchmark::DoNotOptimize(inport.isNew());
  outport.removePublisher(publisher.get());
  publisher->stop();
  provider->deactivate();
  delete provider;
}
BENCHMARK(BM_WriteNotifyPushColocated)->Arg(0)->Arg(1)->ArgName("counters");

// The writer's side of a New connector: write() + notify(), which only marks the publisher's
// thread pending (its push does nothing). Measures the writer thread's share of the counting.
void BM_WriteNotifyNew(benchmark::State& state) {
  const bool counted = state.range(0) != 0;
  Odometry outValue{};
  RTC::OutPort<Odometry, RTC::RingBuffer> outport("Out", outValue, 8);
  auto publisher =
      std::make_shared<RTC::PublisherNew>(std::make_unique<NullConsumer>(), RTC::PublisherNew::kDefaultSpin,
                                          counted ? std::make_unique<RTC::ConnectorStatistics>() : nullptr);
  outport.addPublisher(publisher);
  Odometry sample{};
  for (auto _ : state) {
    sample.x += 1.0;
    outport.write(sample);
  }
  outport.removePublisher(publisher.get());
  publisher->stop();
}
BENCHMARK(BM_WriteNotifyNew)->Arg(0)->Arg(1)->ArgName("counters");

// One successful call's bookkeeping: two clock reads, the histogram and the counters.
void BM_CallRecorderSucceeded(benchmark::State& state) {
  RTC::ConnectorStatistics stats;
  for (auto _ : state) {
    RTC::CallRecorder call(&stats);
    call.succeeded();
  }
  benchmark::DoNotOptimize(stats.sent());
}
BENCHMARK(BM_CallRecorderSucceeded);

void BM_HistogramRecord(benchmark::State& state) {
  RTC::LatencyHistogram histogram;
  std::int64_t ns = 40'000;
  for (auto _ : state) {
    histogram.record(ns);
    ns = (ns * 7 + 13) % 200'000;
  }
  benchmark::DoNotOptimize(histogram.count());
}
BENCHMARK(BM_HistogramRecord);

}  // namespace

int main(int argc, char** argv) {
  const char* orbArgs[] = {"bench", "-ORBendPoint", "giop:tcp:127.0.0.1:0", nullptr};
  int orbArgc = 3;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, const_cast<char**>(orbArgs));
  {
    CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object.in());
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
    RTC::OrbContext::set(orb.in(), poa.in());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RTC::OrbContext::clear();
  }
  orb->shutdown(true);
  orb->destroy();
  return 0;
}
