/*
 * Checks what the input and output port providers share: announcing their interface in a port
 * profile, offering their own property list to matching connectors, and living in the right POA.
 * TestProvider sets itself up as a concrete provider would, and the typed tests run once for each
 * of the two bases. A last test follows a stored sample from an input provider through its port to
 * the owning component's execution context. The support environment supplies the root POA used for
 * comparison.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "middleware/base/NVUtil.h"
#include "middleware/port/InPortProvider.h"
#include "middleware/port/OutPortProvider.h"
#include "middleware/port/PortBase.h"
#include "support/OrbEnvironment.h"
#include "unit/middleware/ScriptedComponent.h"

namespace {

// A provider as a concrete one sets itself up: four announced values and an own list of two
// entries, one of them not a string.
template <typename Base>
class TestProvider : public Base {
 public:
  explicit TestProvider(RTC::ActivationPlace place = RTC::ActivationPlace()) : Base(place) {
    // `this->` is needed throughout: the base depends on the template parameter, so its members
    // are not found by plain name.
    this->setDataType("TimedOdometry");
    this->setInterfaceType("CORBA_Any");
    this->setDataFlowType("Push, Pull");
    this->setSubscriptionType("Flush, New, Periodic");
    NVUtil::appendString(this->properties_, "dataport.corba_any.outport_ref", "reference");
    CORBA::Any serial;
    // The value that is not a string shows that the own list is passed on entry by entry, not
    // converted to text on the way.
    serial <<= static_cast<CORBA::Long>(7);
    NVUtil::appendAny(this->properties_, "dataport.serial", serial);
  }
  const SDOPackage::NVList& own() const { return this->properties_; }
};

struct Entry {
  std::string name;
  std::string value;  // the any as describe() shows it
};

// Each entry is put alone into a list so that describe() can render it. The value therefore
// includes the name, as in "dataport.serial=<long>", and values of different types can be compared
// as text.
std::vector<Entry> entries(const SDOPackage::NVList& list) {
  std::vector<Entry> out;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    SDOPackage::NVList one;
    one.length(1);
    one[0] = list[i];
    out.push_back({list[i].name.in(), NVUtil::describe(one)});
  }
  return out;
}

void expectSame(const SDOPackage::NVList& actual, const std::vector<Entry>& expected) {
  const auto got = entries(actual);
  // Fatal, so that the loop below cannot index past the end of the shorter vector.
  ASSERT_EQ(got.size(), expected.size()) << NVUtil::describe(actual);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, expected[i].name) << "entry " << i;
    EXPECT_EQ(got[i].value, expected[i].value) << "entry " << i;
  }
}

template <typename Base>
class ProviderBase : public ::testing::Test {};
using Bases = ::testing::Types<RTC::InPortProvider, RTC::OutPortProvider>;
// Instantiates each typed test below for both providers, with TypeParam as the base.
TYPED_TEST_SUITE(ProviderBase, Bases);

TYPED_TEST(ProviderBase, InterfaceProfileAppendsTheFourAnnouncedValuesInOrder) {
  TestProvider<TypeParam> provider;
  SDOPackage::NVList profile;
  // An entry that is already present must survive at index 0: one plus the four announced values
  // gives the five expected below. The provider's own list is not part of the profile.
  NVUtil::appendString(profile, "port.port_type", "DataOutPort");
  provider.publishInterfaceProfile(profile);

  ASSERT_EQ(profile.length(), 5u) << NVUtil::describe(profile);
  const char* const expected[][2] = {{"port.port_type", "DataOutPort"},
                                     {"dataport.data_type", "TimedOdometry"},
                                     {"dataport.interface_type", "CORBA_Any"},
                                     {"dataport.dataflow_type", "Push, Pull"},
                                     {"dataport.subscription_type", "Flush, New, Periodic"}};
  for (CORBA::ULong i = 0; i < profile.length(); ++i) {
    EXPECT_STREQ(profile[i].name.in(), expected[i][0]);
    const char* value = nullptr;
    // Extraction fails for an any that holds no string. On success the pointer refers to memory of
    // the any, so it is valid only while the profile is unchanged.
    ASSERT_TRUE(profile[i].value >>= value) << "entry " << i << " is no string";
    EXPECT_STREQ(value, expected[i][1]);
  }
}

TYPED_TEST(ProviderBase, OffersItsOwnListOnlyToConnectorsOfItsInterfaceType) {
  struct Row {
    const char* what;
    bool hasType;
    bool typeIsString;
    const char* type;
    bool offered;
  };
  const Row rows[] = {
      {"matching", true, true, "CORBA_Any", true},
      {"other interface type", true, true, "CORBA_CDR", false},
      {"case differs", true, true, "corba_any", false},
      {"not a string", true, false, "", false},
      {"missing", false, false, "", false},
  };
  TestProvider<TypeParam> provider;
  // A snapshot to show that offering the list leaves the provider's own copy as it was.
  const auto ownBefore = entries(provider.own());

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SDOPackage::NVList connector;
    NVUtil::appendString(connector, "dataport.dataflow_type", "Push");
    if (row.hasType && row.typeIsString) {
      NVUtil::appendString(connector, "dataport.interface_type", row.type);
    } else if (row.hasType) {
      CORBA::Any number;
      number <<= static_cast<CORBA::Long>(1);
      NVUtil::appendAny(connector, "dataport.interface_type", number);
    }
    // For the matching row this makes four entries, the connector's two followed by the provider's
    // two. In the other rows the list must come back unchanged.
    auto expected = entries(connector);
    if (row.offered) expected.insert(expected.end(), ownBefore.begin(), ownBefore.end());

    // Twice, on fresh copies: a second connector gets the same entries, not more.
    for (int call = 0; call < 2; ++call) {
      SDOPackage::NVList properties = connector;
      provider.publishInterface(properties);
      expectSame(properties, expected);
    }
    expectSame(provider.own(), ownBefore);
  }
}

TYPED_TEST(ProviderBase, LivesInTheRootPOAWhenGivenNoPlace) {
  TestProvider<TypeParam> provider;
  ASSERT_FALSE(CORBA::is_nil(provider.activationPOA()));
  // Object references are compared with _is_equivalent(), since two pointers may differ and still
  // refer to the same POA.
  EXPECT_TRUE(provider.activationPOA()->_is_equivalent(vantrel_test::OrbEnvironment::rootPoa()));
}

// A provider built by a port object's constructor must land in that port's POA, or the port's
// teardown would not stop calls into it.
TYPED_TEST(ProviderBase, LivesInThePortsPOAWhenGivenThePortsPlace) {
  // Declared before the provider, so it is destroyed after it and the port's POA outlasts the
  // provider placed in it.
  RTC::PortBase port("Port");
  TestProvider<TypeParam> provider(port.activationPlace());
  ASSERT_FALSE(CORBA::is_nil(port.getPOA()));
  EXPECT_TRUE(provider.activationPOA()->_is_equivalent(port.getPOA()));
  // Rules out that the port merely hands out the root POA, in which case the check above would
  // prove nothing.
  EXPECT_FALSE(provider.activationPOA()->_is_equivalent(vantrel_test::OrbEnvironment::rootPoa()));
}

class ReceivingProvider : public TestProvider<RTC::InPortProvider> {
 public:
  // Reports a sample directly, so the test needs no connector and no real data.
  void sampleWritten() { notifyReceived(); }
};

// The report of a stored sample goes to the port base, which runs its owner's event-driven context
// at once; a provider without a port only counts.
TEST(InPortProvider, ReportsEveryStoredSampleToItsPort) {
  using namespace std::chrono_literals;
  // Declared before the port, which is given a plain pointer to it, so the component is destroyed
  // last. It must be initialised, have its context started and be activated before a report can
  // lead to an execution.
  auto component = std::make_unique<vantrel_test::ScriptedComponent>();
  RTC::Properties props;
  props.setProperty("ec.kind", "event");
  component->setInstance("Scripted", "Scripted0", props);
  ASSERT_TRUE(component->initialize());
  ASSERT_TRUE(component->startContext().ok);
  ASSERT_EQ(component->activate_component(), RTC::RTC_OK);
  RTC::PortBase port("In");
  port.setOwner(component.get(), "Scripted0");

  ReceivingProvider provider;
  provider.sampleWritten();  // no port yet: nothing to report to
  EXPECT_EQ(provider.receivedCount(), 1u);
  provider.setPort(&port);
  provider.sampleWritten();
  // Waits for at most five seconds. Waiting after each report means the next one is sent only when
  // this one's execution has been seen, so the two cannot be taken for one.
  EXPECT_TRUE(component->waitForExecutions(1, 5s));
  provider.sampleWritten();
  EXPECT_TRUE(component->waitForExecutions(2, 5s));
  // All three reports are counted, though only the two made with a port attached were waited for
  // as executions.
  EXPECT_EQ(provider.receivedCount(), 3u);
  component->finalize();
}

}  // namespace
