#include "bench/e2e/BenchOrb.h"

#include <dirent.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "middleware/manager/OrbOptions.h"

namespace bench {

std::int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

CORBA::ORB_ptr initBenchOrb(const char* program, unsigned callTimeoutMs, const std::string& localSocketDir) {
  std::vector<std::string> args = {program, "-ORBendPoint",
                                   "giop:tcp:127.0.0.1:", "-ORBclientCallTimeOutPeriod",
                                   std::to_string(callTimeoutMs), "-ORBclientConnectTimeOutPeriod", "1000",
                                   // One thread serves a connection's requests in turn: a hub's
                                   // oneway puts to the sinks of one process arrive back to back,
                                   // and a thread switch per put would cost each sink's latency.
                                   "-ORBmaxServerThreadPerConnection", "1"};
  // The manager's processes' watch period, so the sinks wake as seldom as odom-sink does.
  for (const std::string& arg : RTC::connectionWatchArguments(RTC::kDefaultConnectionWatchMs))
    args.push_back(arg);
  if (localSocketDir.empty()) {
    args.insert(args.end(), {"-ORBclientTransportRule", "* tcp"});
  } else {
    args.insert(args.end(),
                {"-ORBendPoint", "giop:unix:" + localSocketDir, "-ORBunixTransportPermission", "600"});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  return CORBA::ORB_init(argc, argv.data());
}

std::string makeLocalSocketDir() {
  char pattern[] = "/tmp/vantrel-bench-XXXXXX";
  return ::mkdtemp(pattern) != nullptr ? std::string(pattern) : std::string();
}

void removeLocalSocketDir(const std::string& dir) {
  if (dir.empty()) return;
  if (DIR* listing = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] != '.') ::unlink((dir + "/" + entry->d_name).c_str());
    }
    ::closedir(listing);
  }
  ::rmdir(dir.c_str());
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
