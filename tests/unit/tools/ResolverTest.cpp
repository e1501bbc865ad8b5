// Resolving in one process: the tools' client ORB serves components under their instance names,
// as a manager's endpoint does, and resolves the addresses a user writes for them.
#include "tools/client/Resolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Process.h"
#include "system/LocalComponent.h"
#include "tools/client/ClientOrb.h"

namespace vantrel::tools {
namespace {

constexpr int kTimeoutMs = 5000;

// One ORB for the binary (omniORB takes one ORB_init per process well), listening on loopback, and
// the components it serves: Local0 (active, In0 and Out0), Local1 (inactive, no ports) and Local3,
// so that Local2 is the first free number of the type.
class Served : public ::testing::Environment {
 public:
  void SetUp() override {
    port = vantrel_test::freeLoopbackPort();
    hostPort = "127.0.0.1:" + std::to_string(port);
    orb = std::make_unique<ClientOrb>(kTimeoutMs, "giop:tcp:" + hostPort);
    orb->serve();
    CORBA::Object_var object = orb->orb()->resolve_initial_references("omniINSPOA");
    ins = PortableServer::POA::_narrow(object.in());
    PortableServer::POAManager_var manager = ins->the_POAManager();
    manager->activate();
    publish(std::make_unique<vantrel_test::LocalComponent>("Local0", 1, 1));
    publish(std::make_unique<vantrel_test::LocalComponent>("Local1", 0, 0));
    components.back()->deactivate_component();
    publish(std::make_unique<vantrel_test::LocalComponent>("Local3", 0, 0));
  }

  // The manager's order: components finalized and withdrawn, the ORB shut down (waiting for the
  // calls that run), and only then the servants deleted.
  void TearDown() override {
    for (auto& component : components) {
      component->finalize();
      PortableServer::ObjectId_var id = ins->servant_to_id(component.get());
      ins->deactivate_object(id.in());
    }
    ins = PortableServer::POA::_nil();
    orb.reset();
    components.clear();
  }

  static inline int port = 0;
  static inline std::string hostPort;
  static inline std::unique_ptr<ClientOrb> orb;
  static inline PortableServer::POA_var ins;
  static inline std::vector<std::unique_ptr<vantrel_test::LocalComponent>> components;

 private:
  static void publish(std::unique_ptr<vantrel_test::LocalComponent> component) {
    PortableServer::ObjectId_var id =
        PortableServer::string_to_ObjectId(component->getInstanceName().c_str());
    ins->activate_object_with_id(id.in(), component.get());
    components.push_back(std::move(component));
  }
};

[[maybe_unused]] ::testing::Environment* const served = ::testing::AddGlobalTestEnvironment(new Served);

std::string at(const std::string& name) { return Served::hostPort + "/" + name; }

TEST(Resolver, AComponentIsFoundByEveryFormOfItsAddress) {
  Resolver resolver(*Served::orb, "");
  CORBA::String_var ior = [] {
    CORBA::Object_var object = Served::ins->servant_to_reference(Served::components.front().get());
    return Served::orb->orb()->object_to_string(object.in());
  }();
  for (const std::string& address : {at("Local0"), "corbaloc::" + at("Local0"), std::string(ior.in())}) {
    SCOPED_TRACE(address);
    const Component c = resolver.component(address);
    EXPECT_EQ(c.instance, "Local0");  // from the address, or asked of the component when it shows none
    EXPECT_EQ(c.display, address);
    EXPECT_EQ(c.state, RTC::ACTIVE_STATE);
    EXPECT_EQ(c.site.component, "Local0");
  }
  const Component inactive = resolver.component(at("Local1"));
  EXPECT_EQ(inactive.state, RTC::INACTIVE_STATE);
}

TEST(Resolver, PortsAreFoundByTheirNameOrFullName) {
  Resolver resolver(*Served::orb, "");
  const Component c = resolver.component(at("Local0"));
  const std::vector<Port> ports = resolver.ports(c);
  ASSERT_EQ(ports.size(), 2u);
  const Port in = resolver.port(c, "In0");
  EXPECT_EQ(in.fullName, "Local0.In0");
  EXPECT_EQ(in.type, "DataInPort");
  EXPECT_EQ(in.display, at("Local0") + ".In0");
  EXPECT_EQ(resolver.port(c, "Local0.Out0").type, "DataOutPort");
  EXPECT_EQ(resolver.port(at("Local0") + ".Out0").name, "Out0");
}

TEST(Resolver, WhatDoesNotResolveIsToldInOneLineThatSaysWhatToDo) {
  const int nobodyListens = vantrel_test::freeLoopbackPort();
  const std::string dead = "127.0.0.1:" + std::to_string(nobodyListens);
  struct Row {
    std::string port;  // empty: resolve `address` as a component
    std::string address;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"", at("Nobody"), "no component Nobody at " + Served::hostPort},
      {"", dead + "/Local0", "cannot reach " + dead + " (is the process running?)"},
      {"", "robot1/Local0",
       "naming-service paths need --naming HOST:PORT (or MWCTL_NAMING); otherwise write HOST:PORT/NAME"},
      {"Nope", at("Local0"), "no port Nope on Local0 (its ports: In0, Out0)"},
      {"Nope", at("Local1"),
       "no port Nope on Local1 (its ports: none); it is INACTIVE, and some components make ports on "
       "activation"},
  };
  Resolver resolver(*Served::orb, "");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    try {
      if (row.port.empty()) {
        resolver.component(row.address);
      } else {
        resolver.port(row.address + "." + row.port);
      }
      ADD_FAILURE() << "resolved";
    } catch (const ToolError& e) {
      EXPECT_EQ(std::string(e.what()), row.reason);
    }
  }
}

// list and graph on a HOST:PORT whose process serves no directory: each type's instances are
// asked for by number, and the first number nobody answers to ends the type.
TEST(Resolver, AProcessWithoutADirectoryIsSearchedUpToTheFirstFreeNumber) {
  Resolver resolver(*Served::orb, "");
  std::vector<std::string> found;
  for (const Component& c : resolver.probe(Served::hostPort, {"Local", "Other"})) {
    found.push_back(c.instance);
    EXPECT_EQ(c.display, at(c.instance));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"Local0", "Local1"}));
}

}  // namespace
}  // namespace vantrel::tools
