/*
 * Forwards samples from one CORBA in-port to a list of others, as a process driven over its
 * standard streams. Sink references are read first, then the servant is activated and its
 * reference printed, and from then on the main thread only waits for "quit" or end of input while
 * ORB threads run put().
 */
#include "bench/e2e/FloorRelay.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "DataPort.hh"
#include "bench/e2e/BenchOrb.h"
#include "idl/MyDataType.h"

namespace bench {
namespace {

class RelayServant : public POA_RTC::InPortAny {
 public:
  explicit RelayServant(std::vector<RTC::InPortAny_var> sinks) : sinks_(std::move(sinks)) {}

  void put(const CORBA::Any& data) override {
    // The extracted pointer still belongs to data, so it is not freed here; a sample of another
    // type is dropped.
    const RTC::TimedOdometry* received = nullptr;
    if (!(data >>= received)) return;
    CORBA::Any out;
    out <<= *received;
    for (auto& sink : sinks_) {
      try {
        sink->put(out);
      } catch (const CORBA::Exception&) {
        // A sink that is gone or frozen past the call timeout loses this sample; the others go on.
      }
    }
  }

 private:
  std::vector<RTC::InPortAny_var> sinks_;
};

}  // namespace

int runFloorRelay(int, char**) {
  // The same call bound as the hub's default (orb.call_timeout_ms).
  CORBA::ORB_var orb = initBenchOrb("bench-relay", 3000);
  {
    // The references live in an inner scope so that they are released before the ORB is destroyed.
    std::vector<RTC::InPortAny_var> sinks;
    std::string line;
    while (std::getline(std::cin, line) && !line.empty()) {
      CORBA::Object_var object = orb->string_to_object(line.c_str());
      sinks.push_back(RTC::InPortAny::_narrow(object.in()));
    }
    PortableServer::POA_var poa = activateRootPoa(orb.in());
    RelayServant servant(std::move(sinks));
    PortableServer::ObjectId_var id = poa->activate_object(&servant);
    CORBA::Object_var ref = poa->id_to_reference(id.in());
    CORBA::String_var ior = orb->object_to_string(ref.in());
    std::printf("IOR %s\nready\n", ior.in());
    std::fflush(stdout);
    while (std::getline(std::cin, line) && line != "quit") {
    }
    // Waits for calls in progress to finish, because the servant is on this stack frame and goes
    // away right after.
    poa->destroy(true, true);
  }
  destroyBenchOrb(orb._retn());
  return 0;
}

}  // namespace bench
