#pragma once

namespace bench {

// The DDS sink process: `dds-sinks --record-fd FD --domain D --first S --count K` reads branch topics
// S ... S+K-1, sink i into index i of the shared record, recording in Cyclone's receive thread (a
// data-available listener: no waitset thread in between, as the CORBA sinks record in the ORB
// thread's upcall). Prints "ready" and serves until its standard input ends.
int runDdsSinkHost(int argc, char** argv);

}  // namespace bench
