// What a read that waits without a limit does on either kind of port: the in-port's read hands back
// the sample, the out-port's read fills the caller's variable and says whether it did. Each kind
// below makes its port wait on reads and brings its read to one shape.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "TestSample.h"
#include "port/InPort.h"
#include "port/OutPort.h"

namespace {

using porttest::Sample;
using porttest::sampleOf;
using namespace std::chrono_literals;

struct InPortKind {
  using Port = RTC::InPort<Sample, RTC::RingBuffer>;
  static std::unique_ptr<Port> makeUnlimitedReader(Sample& bound) {
    return std::make_unique<Port>("In", bound, 4, true, false, -1, 0);
  }
  static Sample read(Port& port) { return port.read(); }
};

struct OutPortKind {
  using Port = RTC::OutPort<Sample, RTC::RingBuffer>;
  static std::unique_ptr<Port> makeUnlimitedReader(Sample& bound) {
    auto port = std::make_unique<Port>("Out", bound, 4);
    port->setReadWait(true, -1);
    return port;
  }
  // A refused read shows as a sample no writer stores.
  static Sample read(Port& port) {
    Sample out{};
    return port.read(out) ? out : sampleOf(-1);
  }
};

struct EntrySignal : RTC::ReadObserver<Sample> {
  void operator()() override { entered.set_value(); }
  std::promise<void> entered;
};

template <typename Kind>
class PortBlockingRead : public ::testing::Test {};
using PortKinds = ::testing::Types<InPortKind, OutPortKind>;
TYPED_TEST_SUITE(PortBlockingRead, PortKinds);

TYPED_TEST(PortBlockingRead, UnlimitedReadReturnsOnlyAfterAnotherThreadWrites) {
  Sample bound{};
  const auto port = TypeParam::makeUnlimitedReader(bound);
  EntrySignal signal;
  port->setReadObserver(&signal);
  std::future<void> entered = signal.entered.get_future();

  std::promise<Sample> result;
  std::future<Sample> delivered = result.get_future();
  std::thread reader([&] { result.set_value(TypeParam::read(*port)); });

  ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(delivered.wait_for(50ms), std::future_status::timeout) << "returned although nothing was written";
  EXPECT_TRUE(port->write(sampleOf(5)));
  reader.join();
  EXPECT_EQ(delivered.get(), sampleOf(5));
}

}  // namespace
