#pragma once

#include <string>

namespace RTC {

// Where the connect request that the calling thread serves came from, as the ORB saw the
// connection ("giop:tcp:127.0.0.1:45678"): "" in any other request and outside a remote call (a
// thread of our own, a colocated call from one). A call that a remote call makes within this process sees the
// outer caller. It names a connection, not a proven identity: any client may connect.
std::string callerAddress();

// Installs the ORB hook that records the caller of each request. Once per process, after ORB_init
// and before the POA managers let requests in; later calls do nothing.
void recordCallerAddresses();

}  // namespace RTC
