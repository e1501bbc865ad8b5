#pragma once

namespace bench {

// The sink process: `sinks --record-fd FD --first S --count K` serves K sinks, numbered S ... S+K-1
// in the shared record, each a plain omniORB RTC::InPortAny servant that records the latency of
// every sample from its stamp. Prints one line "IOR <index> <ior>" per sink, then "ready", and
// serves until its standard input ends. Returns the exit status.
int runSinkHost(int argc, char** argv);

}  // namespace bench
