// A bare RTC::InPortAny in a process of its own, reachable only by the untyped address
// corbaloc::127.0.0.1:PORT/InPortPeer, so that a connector made with that address makes its
// holder narrow it remotely. Usage: vantrel_test_inport_peer PORT. Prints "ready" once it serves;
// the test that started it kills or stops it by pid.
#include <omniORB4/CORBA.h>

#include <cstdio>
#include <string>

#include "DataPort.hh"

namespace {

class DiscardingInPort : public POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any&) override {}
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  const std::string endpoint = std::string("giop:tcp:127.0.0.1:") + argv[1];
  const char* orbArgs[] = {"peer", "-ORBendPoint", endpoint.c_str(), nullptr};
  int orbArgc = 3;
  try {
    CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, const_cast<char**>(orbArgs));
    CORBA::Object_var object = orb->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var ins = PortableServer::POA::_narrow(object.in());
    PortableServer::POAManager_var manager = ins->the_POAManager();
    manager->activate();
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId("InPortPeer");
    auto* servant = new DiscardingInPort;
    ins->activate_object_with_id(id.in(), servant);
    servant->_remove_ref();  // the POA holds the servant from here on
    std::printf("ready\n");
    std::fflush(stdout);
    orb->run();
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "peer: CORBA::%s\n", e._name());
    return 1;
  }
  return 0;
}
