#pragma once

#include <omniORB4/CORBA.h>

#include "DataPort.hh"

namespace bench {

// The micro benchmarks' ORB (127.0.0.1, root POA active, installed as the middleware's
// OrbContext), valid while the benchmarks run. Lent.
CORBA::ORB_ptr microOrb();
PortableServer::POA_ptr microPoa();

// A sink in a child process that the micro benchmarks' main started before its ORB: an
// RTC::InPortAny whose put() only extracts the record. Lent; nil when the child could not start.
RTC::InPortAny_ptr loopbackSink();

}  // namespace bench
