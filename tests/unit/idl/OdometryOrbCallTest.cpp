// Records carried by real ORB calls: put(any) into an in-port and get() back from an out-port.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// With the sanitizers on, GCC 12 misreads the virtual ServantBase in the skeletons' inlined
// constructors as an access past the servant's allocation (-Warray-bounds); an -isystem include
// does not silence a warning raised after inlining, the pragma at the point of inclusion does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#include "DataPort.hh"
#pragma GCC diagnostic pop
#include "idl/MyDataType.h"
#include "support/LoopbackRelay.h"
#include "support/OrbEnvironment.h"
#include "support/WaitFor.h"
#include "unit/idl/OdometryRecords.h"

namespace vantrel_test {
namespace {

// What the in-port servant saw, shared with the out-port servant that hands it back.
class Mailbox {
 public:
  void store(const CORBA::Any& data) {
    CORBA::TypeCode_var type = data.type();
    const RTC::TimedOdometry* record = nullptr;
    const bool taken = data >>= record;
    std::lock_guard<std::mutex> lock(mutex_);
    ++puts_;
    typeName_ = type->name();
    if (taken) {
      last_ = *record;
      hasOdometry_ = true;
    }
  }

  int puts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return puts_;
  }
  std::string typeName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return typeName_;
  }
  bool hasOdometry() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hasOdometry_;
  }
  RTC::TimedOdometry last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  int puts_ = 0;
  std::string typeName_;
  bool hasOdometry_ = false;
  RTC::TimedOdometry last_{};
};

// Runs in an ORB worker thread; extracts the way a port provider does.
class MailboxInPort : public virtual POA_RTC::InPortAny {
 public:
  explicit MailboxInPort(Mailbox& mailbox) : mailbox_(mailbox) {}
  void put(const CORBA::Any& data) override { mailbox_.store(data); }

 private:
  Mailbox& mailbox_;
};

// Returns the newest odometry in a new `any`, which the ORB frees after the reply.
class MailboxOutPort : public virtual POA_RTC::OutPortAny {
 public:
  explicit MailboxOutPort(Mailbox& mailbox) : mailbox_(mailbox) {}
  CORBA::Any* get() override {
    auto* reply = new CORBA::Any;
    *reply <<= mailbox_.last();
    return reply;
  }

 private:
  Mailbox& mailbox_;
};

enum class Route { Colocated, Loopback };

std::string routeName(const ::testing::TestParamInfo<Route>& info) {
  return info.param == Route::Colocated ? "Colocated" : "Loopback";
}

// The colocated route goes through a stringified reference, yet omniORB still recognises its own
// endpoint and calls the servant without GIOP; only the loopback route exercises the CDR path of
// a call between processes, so it also checks that octets really travelled.
class OdometryOrbCallTest : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    ASSERT_NE(OrbEnvironment::orb(), nullptr);
    inServant_ = new MailboxInPort(mailbox_);
    outServant_ = new MailboxOutPort(mailbox_);
    PortableServer::POA_ptr poa = OrbEnvironment::rootPoa();
    inId_ = poa->activate_object(inServant_);
    outId_ = poa->activate_object(outServant_);

    CORBA::Object_var inDirect = poa->id_to_reference(inId_);
    CORBA::Object_var outDirect = poa->id_to_reference(outId_);
    CORBA::Object_var in = route(inDirect);
    CORBA::Object_var out = route(outDirect);
    inPort_ = RTC::InPortAny::_narrow(in);
    outPort_ = RTC::OutPortAny::_narrow(out);
    ASSERT_FALSE(CORBA::is_nil(inPort_));
    ASSERT_FALSE(CORBA::is_nil(outPort_));
  }

  void TearDown() override {
    inPort_ = RTC::InPortAny::_nil();
    outPort_ = RTC::OutPortAny::_nil();
    PortableServer::POA_ptr poa = OrbEnvironment::rootPoa();
    poa->deactivate_object(inId_);
    poa->deactivate_object(outId_);
    // The POA drops its own hold in an ORB thread once the last call has completed; wait for that,
    // so that ours is the last hold and the servants are destroyed here, not under an ORB thread.
    vantrel_test::waitFor(
        [this] { return inServant_->_refcount_value() <= 1 && outServant_->_refcount_value() <= 1; },
        std::chrono::seconds(5), std::chrono::milliseconds(1));
    inServant_->_remove_ref();
    outServant_->_remove_ref();
    relays_.clear();
  }

  void expectOctetsTravelled() const {
    for (const auto& relay : relays_) EXPECT_GT(relay->octetsRelayed(), 0u);
  }

  Mailbox mailbox_;
  RTC::InPortAny_var inPort_;
  RTC::OutPortAny_var outPort_;

 private:
  CORBA::Object_ptr route(CORBA::Object_ptr direct) {
    CORBA::ORB_ptr orb = OrbEnvironment::orb();
    if (GetParam() == Route::Colocated) {
      CORBA::String_var ior = orb->object_to_string(direct);
      return orb->string_to_object(ior);
    }
    const Endpoint endpoint = endpointOf(direct);
    relays_.push_back(std::make_unique<LoopbackRelay>(endpoint.port));
    const std::string url = corbalocThrough(relays_.back()->port(), endpoint.objectKey);
    return orb->string_to_object(url.c_str());
  }

  MailboxInPort* inServant_ = nullptr;
  MailboxOutPort* outServant_ = nullptr;
  PortableServer::ObjectId_var inId_;
  PortableServer::ObjectId_var outId_;
  std::vector<std::unique_ptr<LoopbackRelay>> relays_;
};

INSTANTIATE_TEST_SUITE_P(Routes, OdometryOrbCallTest, ::testing::Values(Route::Colocated, Route::Loopback),
                         routeName);

TEST_P(OdometryOrbCallTest, RecordSurvivesPutAndGet) {
  struct Row {
    const char* insertion;
    void (*fill)(CORBA::Any&, const RTC::TimedOdometry&);
  };
  const Row rows[] = {
      {"by copy", [](CORBA::Any& any, const RTC::TimedOdometry& r) { any <<= r; }},
      {"by ownership",
       [](CORBA::Any& any, const RTC::TimedOdometry& r) { any <<= new RTC::TimedOdometry(r); }},
  };
  std::uint32_t seed = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.insertion);
    const RTC::TimedOdometry sent = OdometryRecord::sample(++seed);
    CORBA::Any data;
    row.fill(data, sent);
    inPort_->put(data);

    EXPECT_EQ(mailbox_.typeName(), "TimedOdometry");
    ASSERT_TRUE(mailbox_.hasOdometry());
    EXPECT_EQ(mailbox_.last(), sent);

    CORBA::Any_var reply = outPort_->get();
    const RTC::TimedOdometry* back = nullptr;
    ASSERT_TRUE(reply.in() >>= back);
    EXPECT_EQ(*back, sent);
  }
  expectOctetsTravelled();
}

TEST_P(OdometryOrbCallTest, VelocityIsNotTakenForOdometry) {
  CORBA::Any data;
  data <<= VelocityRecord::sample();
  inPort_->put(data);
  EXPECT_EQ(mailbox_.puts(), 1);
  EXPECT_EQ(mailbox_.typeName(), "TimedVelocity");
  EXPECT_FALSE(mailbox_.hasOdometry());
  expectOctetsTravelled();
}

}  // namespace
}  // namespace vantrel_test
