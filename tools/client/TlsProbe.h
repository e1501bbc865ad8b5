#pragma once

#include <string>

#include <omniORB4/CORBA.h>

namespace vantrel::tools {

// Whether the process at HOST:PORT answers a TLS ClientHello with a ServerHello: the one way to
// tell a TLS endpoint from a process that ended, when a plain call there lost its connection. The
// probe sends our hello and reads one record header, then closes; it never completes a handshake,
// so it costs the peer one refused connection. False on any failure, within `timeoutMs` in all.
bool speaksTls(const std::string& hostPort, int timeoutMs);

// Whether every endpoint the reference offers is a TLS one (IIOP profiles whose only address is a
// TAG_SSL_SEC_TRANS component): a client without TLS has nothing there to connect to.
bool offersOnlyTls(CORBA::Object_ptr object);

}  // namespace vantrel::tools
