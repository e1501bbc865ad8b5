#pragma once

#include <omniORB4/CORBA.h>

#include "DataPort.hh"

namespace RTC {

// Sends put(data) to `peer` as a request that expects no reply: the call returns once the ORB has
// written the request to the peer's connection, without waiting for the peer to run it. What the
// caller learns is only whether the request could be sent: a dead connection or endpoint raises
// COMM_FAILURE or TRANSIENT as a two-way put would, a full connection to a peer that stopped reading
// waits up to the reference's call timeout, but an exception the peer's put() raises, or a peer
// that dies after the request reached its socket, is never seen here.
//
// A peer in this process is called directly, in the caller's thread, as the ORB does for any call.
// Threads: any; the peer reference may be shared by several callers at once.
void putOneway(InPortAny_ptr peer, const CORBA::Any& data);

}  // namespace RTC
