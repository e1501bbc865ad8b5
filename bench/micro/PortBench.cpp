// The ring buffer and the typed ports on their own, and the hub's two notifications: the in-port
// provider's put() (buffer write, then the received listener that wakes an event context) and the
// out-port's write() (buffer write, then every publisher's update()).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "bench/micro/MicroOrb.h"
#include "idl/MyDataType.h"
#include "middleware/connector/PublisherNew.h"
#include "middleware/port/PortBase.h"
#include "port/InPort.h"
#include "port/InPortCorbaProvider.h"
#include "port/OutPort.h"
#include "port/RingBuffer.h"

namespace {

using Sample = RTC::TimedOdometry;

Sample sample(double x) {
  Sample s{};
  s.tm.sec = 1;
  s.tm.nsec = 2;
  s.x = x;
  s.y = 2;
  s.theta = 0.5;
  return s;
}

void BM_RingBufferWrite(benchmark::State& state) {
  RTC::RingBuffer<Sample> buffer(8);
  Sample s = sample(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(buffer.write(s));
    s.x += 1;
  }
}
BENCHMARK(BM_RingBufferWrite);

void BM_RingBufferRead(benchmark::State& state) {
  RTC::RingBuffer<Sample> buffer(8);
  buffer.write(sample(1));
  Sample out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(buffer.read(out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RingBufferRead);

void BM_RingBufferIsNew(benchmark::State& state) {
  RTC::RingBuffer<Sample> buffer(8);
  buffer.write(sample(1));
  for (auto _ : state) benchmark::DoNotOptimize(buffer.isNew());
}
BENCHMARK(BM_RingBufferIsNew);

void BM_InPortWrite(benchmark::State& state) {
  Sample bound{};
  RTC::InPort<Sample, RTC::RingBuffer> port("In", bound, 64);
  Sample s = sample(1);
  for (auto _ : state) benchmark::DoNotOptimize(port.write(s));
}
BENCHMARK(BM_InPortWrite);

// What an ORB thread runs for each sample the hub receives, without the ORB: extraction from the
// `any`, the in-port write and the report to the port base (one without an owner to wake).
void BM_InPortProviderPut(benchmark::State& state) {
  static Sample bound{};
  static RTC::InPort<Sample, RTC::RingBuffer> port("In", bound, 64);
  // Made once and never deleted: the servants stay active until the ORB goes.
  static RTC::InPortCorbaProvider<Sample>* provider = [] {
    auto* p = new RTC::InPortCorbaProvider<Sample>(port);
    p->setPort(new RTC::PortBase("In"));
    return p;
  }();
  CORBA::Any data;
  data <<= sample(1);
  for (auto _ : state) provider->put(data);
}
BENCHMARK(BM_InPortProviderPut);

class CountingPublisher : public RTC::PublisherBase {
 public:
  void update() override { count_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<unsigned long> count_{0};
};

// The out-port write with N publishers that only count: the port's own notification cost.
void BM_OutPortWrite(benchmark::State& state) {
  Sample bound = sample(1);
  RTC::OutPort<Sample, RTC::RingBuffer> port("Out", bound, 8);
  for (int i = 0; i < state.range(0); ++i) port.addPublisher(std::make_shared<CountingPublisher>());
  for (auto _ : state) benchmark::DoNotOptimize(port.write());
}
BENCHMARK(BM_OutPortWrite)->Arg(0)->Arg(1)->Arg(4);

// A consumer that takes the sample as the real one does and sends nothing.
class TakingConsumer : public RTC::InPortConsumer {
 public:
  explicit TakingConsumer(RTC::BufferBase<Sample>& buffer) : buffer_(buffer) {}
  void push() override {
    Sample s{};
    buffer_.read(s);
  }
  RTC::InPortConsumer* clone() const override { return new TakingConsumer(buffer_); }
  bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
  void unsubscribeInterface(const SDOPackage::NVList&) override {}

 private:
  RTC::BufferBase<Sample>& buffer_;
};

// The out-port write with the hub's real publisher ("New", a thread of its own): what the execution
// context pays per branch and sample.
void BM_OutPortWritePublisherNew(benchmark::State& state) {
  Sample bound = sample(1);
  RTC::OutPort<Sample, RTC::RingBuffer> port("Out", bound, 8);
  auto publisher = std::make_shared<RTC::PublisherNew>(std::make_unique<TakingConsumer>(port));
  port.addPublisher(publisher);
  for (auto _ : state) benchmark::DoNotOptimize(port.write());
  port.removePublisher(publisher.get());
  publisher->stop();
}
BENCHMARK(BM_OutPortWritePublisherNew)->UseRealTime();

}  // namespace
