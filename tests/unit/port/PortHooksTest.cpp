// The hooks behave alike on both ports; these cases run over each.
#include <gtest/gtest.h>

#include <vector>

#include "TestSample.h"
#include "port/InPort.h"
#include "port/OutPort.h"

namespace {

using porttest::Sample;
using porttest::sampleOf;

struct InPortKind {
  using Port = RTC::InPort<Sample, RTC::RingBuffer>;
  static Sample readValue(Port& port) { return port.read(); }
};

// The out-port's read fills a variable instead of returning the sample, so this wraps it into the
// same shape as the in-port's and one test body serves both.
struct OutPortKind {
  using Port = RTC::OutPort<Sample, RTC::RingBuffer>;
  static Sample readValue(Port& port) {
    // The variable starts at -1000, a value no case expects, so a read that leaves it untouched
    // fails the comparison. The read's own result is dropped because the cases judge only what was
    // delivered.
    Sample value = sampleOf(-1000);
    (void)port.read(value);
    return value;
  }
};

// The hooks call back into the port: that they return at all shows no buffer lock is held.
template <class Port>
struct RecordingWriteObserver : RTC::WriteObserver<Sample> {
  explicit RecordingWriteObserver(Port& p) : port(p) {}
  void operator()(const Sample& value) override {
    seen.push_back(value);
    // Asking the port at the moment of the call records the order: false means the value being
    // written is not yet in the buffer and nothing older is unread.
    newWhenCalled.push_back(port.isNew());
  }
  Port& port;
  std::vector<Sample> seen;
  std::vector<bool> newWhenCalled;
};

template <class Port>
struct RecordingReadObserver : RTC::ReadObserver<Sample> {
  explicit RecordingReadObserver(Port& p) : port(p) {}
  // True here means the read has not yet taken the sample.
  void operator()() override { newWhenCalled.push_back(port.isNew()); }
  Port& port;
  std::vector<bool> newWhenCalled;
};

struct AddTen : RTC::WriteTransform<Sample> {
  Sample operator()(const Sample& value) override { return sampleOf(value.seq + 10); }
};

struct Negate : RTC::ReadTransform<Sample> {
  Sample operator()(const Sample& newest) override { return sampleOf(-newest.seq); }
};

struct CountingOverflow : RTC::OverflowHandler<Sample> {
  void operator()(const Sample&) override { ++calls; }
  int calls = 0;
};

struct FixedUnderflow : RTC::UnderflowHandler<Sample> {
  Sample operator()() override {
    ++calls;
    return sampleOf(42);
  }
  int calls = 0;
};

// The port is built from bound, so bound must be declared first: members are initialised in
// declaration order.
template <class Kind>
class PortHooks : public ::testing::Test {
 protected:
  Sample bound{};
  typename Kind::Port port{"Port", bound, 4};
};

using PortKinds = ::testing::Types<InPortKind, OutPortKind>;
TYPED_TEST_SUITE(PortHooks, PortKinds);

// The observer must see 1 and 2, not 11 and 12, which places it before the transform. Two writes
// into a ring of length 4 leave the overflow handler idle.
TYPED_TEST(PortHooks, WriteObserverRunsFirstAndTheTransformResultIsStored) {
  RecordingWriteObserver<typename TypeParam::Port> observer(this->port);
  AddTen transform;
  CountingOverflow overflow;
  this->port.setWriteObserver(&observer);
  this->port.setWriteTransform(&transform);
  this->port.setOverflowHandler(&overflow);

  EXPECT_TRUE(this->port.write(sampleOf(1)));
  EXPECT_TRUE(this->port.write(sampleOf(2)));

  EXPECT_EQ(observer.seen, (std::vector<Sample>{sampleOf(1), sampleOf(2)}));
  // Told before the store: the first write's observer still saw an empty port.
  EXPECT_EQ(observer.newWhenCalled, (std::vector<bool>{false, true}));
  EXPECT_EQ(overflow.calls, 0) << "the ring never fills";
  // A read delivers the newest sample, so the second write comes back as 2 + 10 = 12.
  EXPECT_EQ(TypeParam::readValue(this->port), sampleOf(12));
}

TYPED_TEST(PortHooks, ReadObserverRunsBeforeTheTakeAndTheTransformResultIsDelivered) {
  RecordingReadObserver<typename TypeParam::Port> observer(this->port);
  Negate transform;
  this->port.setReadObserver(&observer);
  this->port.setReadTransform(&transform);

  this->port.write(sampleOf(3));
  EXPECT_EQ(TypeParam::readValue(this->port), sampleOf(-3));
  EXPECT_EQ(observer.newWhenCalled, std::vector<bool>{true});
  // The observer saw the sample unread and now it is not, so the take happened between the two
  // checks.
  EXPECT_FALSE(this->port.isNew());
}

TYPED_TEST(PortHooks, UnderflowHandlerSuppliesTheValueOnlyWhenNothingIsUnread) {
  FixedUnderflow underflow;
  Negate transform;
  this->port.setUnderflowHandler(&underflow);

  EXPECT_EQ(TypeParam::readValue(this->port), sampleOf(42));
  this->port.write(sampleOf(5));
  EXPECT_EQ(TypeParam::readValue(this->port), sampleOf(5));
  // Two reads but one call: the second read found 5 unread and had no need of the handler.
  EXPECT_EQ(underflow.calls, 1);

  // The transform applies to taken samples only, never to the handler's value.
  this->port.setReadTransform(&transform);
  this->port.write(sampleOf(6));
  EXPECT_EQ(TypeParam::readValue(this->port), sampleOf(-6));
  // Nothing is unread again, so the handler answers with 42; had the transform run on it, this
  // would be -42.
  EXPECT_EQ(TypeParam::readValue(this->port), sampleOf(42));
  EXPECT_EQ(underflow.calls, 2);
}

}  // namespace
