#include "support/OrbEnvironment.h"

#include "middleware/orb/OrbContext.h"

namespace vantrel_test {
namespace {

CORBA::ORB_var g_orb;
PortableServer::POA_var g_rootPoa;

}  // namespace

void OrbEnvironment::SetUp() {
  const char* argv[] = {"test", "-ORBendPoint", "giop:tcp:127.0.0.1:0", "-ORBclientCallTimeOutPeriod", "2000",
                        "-ORBclientConnectTimeOutPeriod", "1000", "-ORBtraceLevel", "0",
                        // TCP even to a process that publishes a Unix-domain socket: a connection
                        // on such a socket is then always one the processes made between them.
                        "-ORBclientTransportRule", "* tcp", nullptr};
  int argc = 11;
  g_orb = CORBA::ORB_init(argc, const_cast<char**>(argv));
  CORBA::Object_var object = g_orb->resolve_initial_references("RootPOA");
  g_rootPoa = PortableServer::POA::_narrow(object.in());
  PortableServer::POAManager_var manager = g_rootPoa->the_POAManager();
  manager->activate();
  RTC::OrbContext::set(g_orb.in(), g_rootPoa.in());
}

void OrbEnvironment::TearDown() {
  RTC::OrbContext::clear();
  g_rootPoa = PortableServer::POA::_nil();
  g_orb->shutdown(true);
  g_orb->destroy();
  g_orb = CORBA::ORB::_nil();
}

CORBA::ORB_ptr OrbEnvironment::orb() { return g_orb.in(); }
PortableServer::POA_ptr OrbEnvironment::rootPoa() { return g_rootPoa.in(); }

}  // namespace vantrel_test
