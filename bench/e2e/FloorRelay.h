#pragma once

namespace bench {

// The transport's floor: `relay` is a plain omniORB process with no middleware. It reads the sinks'
// IORs from its standard input (one a line, ended by an empty line), prints "IOR <ior>" of its own
// RTC::InPortAny servant, then "ready", and serves until its input ends.
//
// Its put() forwards each sample at once, in the ORB thread that received it: it extracts the
// record, inserts it into one `any` and calls put() on every sink in turn. No queue, no thread hop
// and no lock: the least that omniORB needs to move one sample from a source to N sinks.
int runFloorRelay(int argc, char** argv);

}  // namespace bench
