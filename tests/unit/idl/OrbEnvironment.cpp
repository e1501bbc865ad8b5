/*
 * Registers a GoogleTest environment that brings up the ORB and activates its root POA before the
 * first test, and takes both down after the last. Tests borrow them through two static accessors,
 * which read the file-level holders that SetUp fills and TearDown empties.
 */
#include "unit/idl/OrbEnvironment.h"

#include <string>
#include <vector>

namespace vantrel_test {
namespace {

CORBA::ORB_var theOrb;
PortableServer::POA_var theRootPoa;

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new OrbEnvironment);

}  // namespace

void OrbEnvironment::SetUp() {
  std::vector<std::string> args = {"idl_unit_tests",
                                   "-ORBendPoint",
                                   "giop:tcp:127.0.0.1:0",
                                   "-ORBclientCallTimeOutPeriod",
                                   "10000",
                                   "-ORBclientConnectTimeOutPeriod",
                                   "5000"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay alive and unresized until
  // ORB_init returns.
  for (std::string& arg : args) argv.push_back(arg.data());
  int argc = static_cast<int>(argv.size());
  theOrb = CORBA::ORB_init(argc, argv.data());

  CORBA::Object_var object = theOrb->resolve_initial_references("RootPOA");
  theRootPoa = PortableServer::POA::_narrow(object);
  PortableServer::POAManager_var manager = theRootPoa->the_POAManager();
  // A POA manager starts out holding requests; until it is activated, calls to servants would
  // wait.
  manager->activate();
}

void OrbEnvironment::TearDown() {
  // Drops this reference before the ORB that owns the POA is destroyed.
  theRootPoa = PortableServer::POA::_nil();
  theOrb->shutdown(true);
  theOrb->destroy();
  theOrb = CORBA::ORB::_nil();
}

CORBA::ORB_ptr OrbEnvironment::orb() { return theOrb.in(); }

PortableServer::POA_ptr OrbEnvironment::rootPoa() { return theRootPoa.in(); }

}  // namespace vantrel_test
