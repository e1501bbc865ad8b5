// The micro benchmarks' main: one ORB for the whole binary, and a loopback sink process forked
// before it (a process that forks after ORB_init inherits threads it does not have).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/micro/MicroOrb.h"
#include "idl/MyDataType.h"
#include "middleware/orb/OrbContext.h"

namespace bench {
namespace {

CORBA::ORB_var gOrb;
PortableServer::POA_var gPoa;
RTC::InPortAny_var gSink;

// The strings own the characters argv points to, so both must live until ORB_init returns. argc is
// taken before the terminating null is added: 5 arguments, 6 entries. The endpoint names no port,
// so the system picks a free one and the two processes do not collide. The call timeout is in
// milliseconds.
CORBA::ORB_ptr initOrb(const char* name) {
  std::vector<std::string> args = {name, "-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBclientCallTimeOutPeriod",
                                   "3000"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  return CORBA::ORB_init(argc, argv.data());
}

// A root POA starts out holding requests; without activate() a put would wait undelivered. _retn()
// passes the reference to the caller, who must release it.
PortableServer::POA_ptr activatePoa(CORBA::ORB_ptr orb) {
  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(object.in());
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();
  return poa._retn();
}

class ExtractingSink : public POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any& data) override {
    const RTC::TimedOdometry* sample = nullptr;
    // The any keeps ownership of the extracted record, so the value is copied out before the call
    // returns. Data of another type leaves last_ unchanged.
    if (data >>= sample) last_ = sample->x;
  }

 private:
  double last_ = 0;
};

// The child: serves one sink, hands its IOR up the pipe, and leaves when the parent closes `quit`.
[[noreturn]] void serveLoopbackSink(int iorPipe, int quitPipe) {
  CORBA::ORB_var orb = initOrb("micro-sink");
  PortableServer::POA_var poa = activatePoa(orb.in());
  ExtractingSink servant;
  PortableServer::ObjectId_var id = poa->activate_object(&servant);
  CORBA::Object_var ref = poa->id_to_reference(id.in());
  CORBA::String_var ior = orb->object_to_string(ref.in());
  // The newline tells the parent where the IOR ends.
  const std::string line = std::string(ior.in()) + "\n";
  if (::write(iorPipe, line.data(), line.size()) < 0) ::_exit(1);
  ::close(iorPipe);
  char byte;
  // Blocks until end of file, which comes only once no process holds the write end; that is why
  // the child closes its own copy before it gets here.
  while (::read(quitPipe, &byte, 1) > 0) {
  }
  // Waits for running calls to finish, since the servant lives on this stack.
  poa->destroy(true, true);
  orb->destroy();
  ::_exit(0);
}

}  // namespace

CORBA::ORB_ptr microOrb() { return gOrb.in(); }
PortableServer::POA_ptr microPoa() { return gPoa.in(); }
RTC::InPortAny_ptr loopbackSink() { return gSink.in(); }

}  // namespace bench

int main(int argc, char** argv) {
  int iorPipe[2];
  int quitPipe[2];
  if (::pipe(iorPipe) != 0 || ::pipe(quitPipe) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(iorPipe[0]);
    ::close(quitPipe[1]);
    bench::serveLoopbackSink(iorPipe[1], quitPipe[0]);
  }
  ::close(iorPipe[1]);
  ::close(quitPipe[0]);

  bench::gOrb = bench::initOrb("micro-bench");
  bench::gPoa = bench::activatePoa(bench::gOrb.in());
  RTC::OrbContext::set(bench::gOrb.in(), bench::gPoa.in());
  std::string ior;
  char c;
  while (::read(iorPipe[0], &c, 1) == 1 && c != '\n') ior.push_back(c);
  ::close(iorPipe[0]);
  // After a failed fork the pipe has no writer left, so the read ends at once with an empty string
  // and gSink stays nil.
  if (child > 0 && !ior.empty()) {
    CORBA::Object_var object = bench::gOrb->string_to_object(ior.c_str());
    bench::gSink = RTC::InPortAny::_narrow(object.in());
  }

  benchmark::Initialize(&argc, argv);
  int status = 0;
  // Initialize has already removed the flags it knows; anything left over is an error and no
  // benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    status = 1;
  } else {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }

  // Shutdown order matters: the sink reference goes first, closing the pipe then lets the child
  // leave its read loop, and only after that can waitpid return.
  bench::gSink = RTC::InPortAny::_nil();
  ::close(quitPipe[1]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  RTC::OrbContext::clear();
  bench::gPoa = PortableServer::POA::_nil();
  // Waits for requests in progress; the context and the POA reference were dropped beforehand,
  // while the ORB still existed.
  bench::gOrb->shutdown(true);
  bench::gOrb->destroy();
  return status;
}
