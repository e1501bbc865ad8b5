// What the in-port's and the out-port's CORBA providers promise alike: the profile they announce,
// the one reference they publish for a CORBA_Any connector, and that a port object's teardown
// reaches a provider living in its POA. Each case runs for both sides; what only one side does is
// in InPortTransportTest.cpp and OutPortTransportTest.cpp.
#include "idl/MyDataType.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "TransportPeers.h"
#include "TransportSides.h"
#include "middleware/port/PortBase.h"
#include "port/InPortCorbaConsumer.h"
#include "port/OutPortCorbaConsumer.h"

// Every member of the transport's templates compiles for the sample type, used by a case or not.
template class RTC::InPortCorbaProvider<RTC::TimedOdometry>;
template class RTC::OutPortCorbaProvider<RTC::TimedOdometry>;
template class RTC::InPortCorbaConsumer<RTC::TimedOdometry>;
template class RTC::OutPortCorbaConsumer<RTC::TimedOdometry>;

namespace {

using namespace transporttest;

template <class Side>
class ProviderTransport : public PortWithProvider<Side> {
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
  SDOPackage::NVList profile;
  this->provider->publishInterfaceProfile(profile);
  EXPECT_EQ(NVUtil::toString(profile, "dataport.data_type"), "TimedOdometry");
  EXPECT_EQ(NVUtil::toString(profile, "dataport.interface_type"), "CORBA_Any");
  EXPECT_EQ(NVUtil::toString(profile, "dataport.dataflow_type"), "Push, Pull");
  EXPECT_EQ(NVUtil::toString(profile, "dataport.subscription_type"), TypeParam::kFacts.subscriptionTypes);
}

// Every CORBA_Any connector gets exactly one entry after its own, however many came before, and
// each names the same object: this provider, reachable through it. Other connectors get nothing.
TYPED_TEST(ProviderTransport, PublishesOneReferenceToItselfPerConnector) {
  const SDOPackage::NVList first = this->publishedBy(*this->provider);
  const SDOPackage::NVList second = this->publishedBy(*this->provider);
  for (const SDOPackage::NVList* list : {&first, &second}) {
    ASSERT_EQ(list->length(), 2U);
    EXPECT_STREQ((*list)[1].name.in(), TypeParam::kFacts.referenceKey);
  }
  typename TestFixture::Reference firstRef =
      publishedReference<typename TypeParam::Interface>(first, TypeParam::kFacts.referenceKey);
  typename TestFixture::Reference secondRef =
      publishedReference<typename TypeParam::Interface>(second, TypeParam::kFacts.referenceKey);
  ASSERT_FALSE(CORBA::is_nil(firstRef.in()));
  ASSERT_FALSE(CORBA::is_nil(secondRef.in()));
  EXPECT_TRUE(firstRef->_is_equivalent(secondRef.in()));
  EXPECT_TRUE(TypeParam::transfer(firstRef.in(), this->port, odometry(5)));

  Props other;
  other.str("dataport.interface_type", "shared_memory");
  this->provider->publishInterface(other.list());
  EXPECT_EQ(other.list().length(), 1U);
}

// Given a port object's place, the provider lives in that port's POA: the port's teardown then
// makes it unreachable before its owner deletes it.
TYPED_TEST(ProviderTransport, ThePortsTeardownReachesIt) {
  RTC::PortBase portObject(TypeParam::kFacts.portName);
  ProviderPtr<typename TypeParam::Provider> provider(
      new typename TypeParam::Provider(this->port, portObject.activationPlace()));
  PortableServer::POA_var poa = provider->_default_POA();
  ASSERT_TRUE(poa->_is_equivalent(portObject.getPOA()));

  typename TestFixture::Reference ref = publishedReference<typename TypeParam::Interface>(
      this->publishedBy(*provider), TypeParam::kFacts.referenceKey);
  ASSERT_FALSE(CORBA::is_nil(ref.in()));
  EXPECT_TRUE(TypeParam::transfer(ref.in(), this->port, odometry(3)));

  portObject.deactivate();
  EXPECT_THROW((void)TypeParam::transfer(ref.in(), this->port, odometry(4)), CORBA::SystemException);
  if constexpr (TypeParam::kFacts.peerWritesThePort) {
    EXPECT_TRUE(sameOdometry(this->port.getRef(), odometry(3)));
  }
}

}  // namespace
