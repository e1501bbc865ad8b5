#include "bench/e2e/BenchOrb.h"

#include <time.h>

#include <vector>

namespace bench {

std::int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

CORBA::ORB_ptr initBenchOrb(const char* program, unsigned callTimeoutMs) {
  std::vector<std::string> args = {program,
                                   "-ORBendPoint",
                                   "giop:tcp:127.0.0.1:",
                                   "-ORBclientCallTimeOutPeriod",
                                   std::to_string(callTimeoutMs),
                                   "-ORBclientConnectTimeOutPeriod",
                                   "1000"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  return CORBA::ORB_init(argc, argv.data());
}

PortableServer::POA_ptr activateRootPoa(CORBA::ORB_ptr orb) {
  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(object.in());
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();
  return poa._retn();
}

void destroyBenchOrb(CORBA::ORB_ptr orb) {
  try {
    orb->shutdown(true);
    orb->destroy();
  } catch (const CORBA::Exception&) {
  }
  CORBA::release(orb);
}

}  // namespace bench
