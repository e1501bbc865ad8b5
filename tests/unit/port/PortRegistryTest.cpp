// A component's port registry in one process: names, the bound on ports, the refusal once shutdown
// has begun, and the connectors a withdrawn port hands to the next port of its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "idl/MyDataType.h"
#include "middleware/base/NVUtil.h"
#include "middleware/base/Properties.h"
#include "middleware/component/RTObject.h"
#include "port/DataOutPort.h"
#include "port/OutPort.h"

namespace {

using OdometryOut = RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer>;

// A component with typed out-ports made on demand; the typed ports outlive the port objects.
class PortHost : public RTC::RTObject_impl {
 public:
  explicit PortHost(const std::string& maxPorts = "") : RTC::RTObject_impl(nullptr) {
    RTC::Properties props;
    if (!maxPorts.empty()) props.setProperty("component.max_ports", maxPorts);
    setInstance("PortHost", "PortHost0", props);
  }
  ~PortHost() override { finalize(); }

  bool add(const std::string& name) {
    typed_.push_back(std::make_unique<OdometryOut>(name.c_str(), sample_, 8));
    return registerPort(new RTC::DataOutPort(name.c_str(), *typed_.back()));
  }
  // A port object whose every subscription raises `fault`, as one whose peer is gone does.
  template <class Fault>
  bool addFailing(const std::string& name, Fault fault);

 private:
  RTC::TimedOdometry sample_{};
  std::vector<std::unique_ptr<OdometryOut>> typed_;
};

// Raises from every subscription, as a holder narrowing an untyped reference to a dead peer does.
template <class Fault>
class FailingOutPort : public RTC::DataOutPort {
 public:
  FailingOutPort(const char* name, OdometryOut& typed, Fault fault)
      : RTC::DataOutPort(name, typed), fault_(std::move(fault)) {}

 protected:
  RTC::ReturnCode_t subscribeInterfaces(const RTC::ConnectorProfile&, std::string&) override { throw fault_; }

 private:
  Fault fault_;
};

template <class Fault>
bool PortHost::addFailing(const std::string& name, Fault fault) {
  typed_.push_back(std::make_unique<OdometryOut>(name.c_str(), sample_, 8));
  return registerPort(new FailingOutPort<Fault>(name.c_str(), *typed_.back(), std::move(fault)));
}

std::vector<std::string> pullConnectorIds(RTC::RTObject_impl& host, const std::string& name) {
  std::vector<std::string> ids;
  RTC::PortList_var ports = host.get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    RTC::PortProfile_var profile = ports[i]->get_port_profile();
    if (std::string(profile->name.in()) != "PortHost0." + name) continue;
    for (CORBA::ULong k = 0; k < profile->connector_profiles.length(); ++k) {
      ids.push_back(profile->connector_profiles[k].connector_id.in());
    }
  }
  return ids;
}

// A pull connector on the out-port alone: the peer would pull from the provider it was handed.
std::string connectPull(RTC::RTObject_impl& host, const std::string& name) {
  RTC::PortList_var ports = host.get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    RTC::PortProfile_var port = ports[i]->get_port_profile();
    if (std::string(port->name.in()) != "PortHost0." + name) continue;
    RTC::ConnectorProfile profile;
    profile.name = "";
    profile.connector_id = "";
    NVUtil::appendString(profile.properties, "dataport.interface_type", "CORBA_Any");
    NVUtil::appendString(profile.properties, "dataport.dataflow_type", "Pull");
    profile.ports.length(1);
    profile.ports[0] = RTC::Port::_duplicate(ports[i]);
    if (ports[i]->connect(profile) != RTC::RTC_OK) return "";
    return profile.connector_id.in();
  }
  return "";
}

TEST(PortRegistry, KeepsOrderFindsByNameAndRefusesADuplicate) {
  PortHost host;
  for (const char* name : {"b", "a", "c"}) ASSERT_TRUE(host.add(name));
  EXPECT_FALSE(host.add("a"));
  EXPECT_TRUE(host.deletePortByName("a"));
  EXPECT_FALSE(host.deletePortByName("a"));
  EXPECT_TRUE(host.add("a"));
  EXPECT_EQ(host.portNames(), (std::vector<std::string>{"b", "c", "a"}));
}

TEST(PortRegistry, RefusesPortsBeyondTheBoundAndAfterShutdownBegan) {
  PortHost host("2");
  ASSERT_TRUE(host.add("p0"));
  ASSERT_TRUE(host.add("p1"));
  try {
    host.add("p2");
    FAIL() << "a third port was taken";
  } catch (const RTC::PortRefused& e) {
    EXPECT_STREQ(e.what(),
                 "PortHost0 has 2 ports, the most component.max_ports allows: port \"p2\" is refused");
  }
  // A withdrawn port frees its place.
  ASSERT_TRUE(host.deletePortByName("p0"));
  EXPECT_TRUE(host.add("p2"));

  host.finalize();
  EXPECT_THROW(host.add("late"), RTC::PortRefused);
  EXPECT_TRUE(host.portNames().empty());
}

TEST(PortRegistry, APortOfAWithdrawnNameTakesUpItsConnectorsWithTheirIds) {
  PortHost host;
  ASSERT_TRUE(host.add("out"));
  const std::string first = connectPull(host, "out");
  const std::string second = connectPull(host, "out");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  ASSERT_TRUE(host.deletePortByName("out"));
  ASSERT_TRUE(host.add("other"));
  EXPECT_TRUE(pullConnectorIds(host, "other").empty()) << "connectors went to a port of another name";
  ASSERT_TRUE(host.add("out"));
  const auto restored = pullConnectorIds(host, "out");
  EXPECT_EQ(std::set<std::string>(restored.begin(), restored.end()), (std::set<std::string>{first, second}));

  // A later withdrawal hands over what the port has then: a connector closed meanwhile stays closed.
  RTC::PortList_var ports = host.get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) ports[i]->disconnect(first.c_str());
  ASSERT_TRUE(host.deletePortByName("out"));
  ASSERT_TRUE(host.add("out"));
  EXPECT_EQ(pullConnectorIds(host, "out"), std::vector<std::string>{second});
}

// A connector that cannot be restored, whatever its subscription raises, is dropped with one line
// naming the port, the connector and why; the registration itself succeeds.
template <class Fault>
void expectDroppedOnRestore(Fault fault, const std::string& why) {
  PortHost host;
  ASSERT_TRUE(host.add("out"));
  const std::string id = connectPull(host, "out");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(host.deletePortByName("out"));

  testing::internal::CaptureStderr();
  bool registered = false;
  try {
    registered = host.addFailing("out", fault);
  } catch (...) {
    ADD_FAILURE() << "the registration raised";
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(registered);
  EXPECT_EQ(host.portNames(), std::vector<std::string>{"out"});
  EXPECT_TRUE(pullConnectorIds(host, "out").empty());
  EXPECT_NE(err.find("PortHost0.out: connector " + id + " is not restored: "), std::string::npos) << err;
  EXPECT_NE(err.find(why), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(PortRegistry, AConnectorThatCannotBeRestoredIsDroppedAndThePortRegistered) {
  expectDroppedOnRestore(CORBA::TRANSIENT(), "CORBA::TRANSIENT");
  expectDroppedOnRestore(std::runtime_error("no peer"), "no peer");
  expectDroppedOnRestore(42, "an unknown exception");
}

}  // namespace
