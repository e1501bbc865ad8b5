// What the in-port's and the out-port's CORBA providers promise alike: the profile they announce,
// the one reference they publish for a CORBA_Any connector, and that a port object's teardown
// reaches a provider living in its POA. Each case runs for both sides; what only one side does is
// in InPortTransportTest.cpp and OutPortTransportTest.cpp.
#include "idl/MyDataType.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "TransportPeers.h"
#include "middleware/PortBase.h"
#include "port/InPort.h"
#include "port/InPortCorbaProvider.h"
#include "port/OutPort.h"
#include "port/OutPortCorbaProvider.h"

namespace {

using namespace transporttest;

// A peer put()s the sample into the in-port's provider; the port's owner must then read it as new.
struct InSide {
  using Port = RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer>;
  using Provider = RTC::InPortCorbaProvider<RTC::TimedOdometry>;
  using Interface = RTC::InPortAny;
  static constexpr const char* kPortName = "OdometryIn";
  static constexpr const char* kReferenceKey = "dataport.corba_any.inport_ref";
  static constexpr const char* kSubscriptionTypes = "Any";
  // The sample comes from the peer: a call that fails must leave the port as it was.
  static constexpr bool kPeerWritesThePort = true;

  static ::testing::AssertionResult transfer(Interface::_ptr_type ref, Port& port,
                                             const RTC::TimedOdometry& sample) {
    ref->put(anyOf(sample));
    if (!port.isNew()) return ::testing::AssertionFailure() << "the put left no new sample in the port";
    return sameOdometry(port.read(), sample);
  }
};

// The port's owner writes the sample; a peer get()s it from the out-port's provider.
struct OutSide {
  using Port = RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer>;
  using Provider = RTC::OutPortCorbaProvider<RTC::TimedOdometry>;
  using Interface = RTC::OutPortAny;
  static constexpr const char* kPortName = "OdometryOut0";
  static constexpr const char* kReferenceKey = "dataport.corba_any.outport_ref";
  static constexpr const char* kSubscriptionTypes = "Flush, New, Periodic";
  static constexpr bool kPeerWritesThePort = false;

  static ::testing::AssertionResult transfer(Interface::_ptr_type ref, Port& port,
                                             const RTC::TimedOdometry& sample) {
    port.write(sample);
    CORBA::Any_var reply = ref->get();
    RTC::TimedOdometry got{};
    if (!odometryIn(reply.in(), got)) return ::testing::AssertionFailure() << "get() gave no odometry sample";
    return sameOdometry(got, sample);
  }
};

template <class Side>
class ProviderTransport : public ::testing::Test {
 protected:
  using Interface = typename Side::Interface;
  using Reference = typename Interface::_var_type;

  // Publishes into a fresh list of a CORBA_Any connector.
  static SDOPackage::NVList publishedBy(typename Side::Provider& provider) {
    Props props;
    props.str("dataport.interface_type", "CORBA_Any");
    provider.publishInterface(props.list());
    return props.list();
  }

  RTC::TimedOdometry bound{};
  typename Side::Port port{Side::kPortName, bound, 8};
};

using Sides = ::testing::Types<InSide, OutSide>;

struct SideName {
  template <class Side>
  static std::string GetName(int) {
    return std::is_same<Side, InSide>::value ? "InPort" : "OutPort";
  }
};

TYPED_TEST_SUITE(ProviderTransport, Sides, SideName);

TYPED_TEST(ProviderTransport, AnnouncesTheSampleTypeAndItsTransfers) {
  ProviderPtr<typename TypeParam::Provider> provider(new typename TypeParam::Provider(this->port));
  SDOPackage::NVList profile;
  provider->publishInterfaceProfile(profile);
  EXPECT_EQ(NVUtil::toString(profile, "dataport.data_type"), "TimedOdometry");
  EXPECT_EQ(NVUtil::toString(profile, "dataport.interface_type"), "CORBA_Any");
  EXPECT_EQ(NVUtil::toString(profile, "dataport.dataflow_type"), "Push, Pull");
  EXPECT_EQ(NVUtil::toString(profile, "dataport.subscription_type"), TypeParam::kSubscriptionTypes);
}

// Every CORBA_Any connector gets exactly one entry after its own, however many came before, and
// each names the same object: this provider, reachable through it. Other connectors get nothing.
TYPED_TEST(ProviderTransport, PublishesOneReferenceToItselfPerConnector) {
  ProviderPtr<typename TypeParam::Provider> provider(new typename TypeParam::Provider(this->port));
  const SDOPackage::NVList first = this->publishedBy(*provider);
  const SDOPackage::NVList second = this->publishedBy(*provider);
  for (const SDOPackage::NVList* list : {&first, &second}) {
    ASSERT_EQ(list->length(), 2U);
    EXPECT_STREQ((*list)[1].name.in(), TypeParam::kReferenceKey);
  }
  typename TestFixture::Reference firstRef =
      publishedReference<typename TypeParam::Interface>(first, TypeParam::kReferenceKey);
  typename TestFixture::Reference secondRef =
      publishedReference<typename TypeParam::Interface>(second, TypeParam::kReferenceKey);
  ASSERT_FALSE(CORBA::is_nil(firstRef.in()));
  ASSERT_FALSE(CORBA::is_nil(secondRef.in()));
  EXPECT_TRUE(firstRef->_is_equivalent(secondRef.in()));
  EXPECT_TRUE(TypeParam::transfer(firstRef.in(), this->port, odometry(5)));

  Props other;
  other.str("dataport.interface_type", "shared_memory");
  provider->publishInterface(other.list());
  EXPECT_EQ(other.list().length(), 1U);
}

// Given a port object's place, the provider lives in that port's POA: the port's teardown then
// makes it unreachable before its owner deletes it.
TYPED_TEST(ProviderTransport, ThePortsTeardownReachesIt) {
  RTC::PortBase portObject(TypeParam::kPortName);
  ProviderPtr<typename TypeParam::Provider> provider(
      new typename TypeParam::Provider(this->port, portObject.activationPlace()));
  PortableServer::POA_var poa = provider->_default_POA();
  ASSERT_TRUE(poa->_is_equivalent(portObject.getPOA()));

  typename TestFixture::Reference ref =
      publishedReference<typename TypeParam::Interface>(this->publishedBy(*provider), TypeParam::kReferenceKey);
  ASSERT_FALSE(CORBA::is_nil(ref.in()));
  EXPECT_TRUE(TypeParam::transfer(ref.in(), this->port, odometry(3)));

  portObject.deactivate();
  EXPECT_THROW((void)TypeParam::transfer(ref.in(), this->port, odometry(4)), CORBA::SystemException);
  if constexpr (TypeParam::kPeerWritesThePort) {
    EXPECT_TRUE(sameOdometry(this->port.getRef(), odometry(3)));
  }
}

}  // namespace
