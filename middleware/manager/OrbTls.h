#pragma once

#include <string>

#include "middleware/base/Outcome.h"
#include "middleware/base/Properties.h"

namespace RTC {

// How a refused TLS handshake is reported.
enum class TlsRefusalReport {
  Log,   // one line on standard error (the same peer and reason at most once in 10 s), and kept
  Keep,  // only kept for takeTlsFailure(): for a tool that reports its failures in its own line
};

// Sets up omniORB's TLS transport (giop:ssl:) from
//   orb.ssl.ca_file        PEM: the certificate authorities a peer's certificate must be signed by
//   orb.ssl.cert_key_file  PEM: this process's certificate followed by its private key
//   orb.ssl.key_password   the password of an encrypted key (empty: none)
// Authentication is mutual: either side refuses a peer without a certificate from a trusted CA.
// Without the two files it sets nothing and succeeds, unless orb.endpoint is giop:ssl:. Fails with
// one line when only one file is given, a file cannot be read or does not hold what it
// should, the password does not open the key, or the key does not belong to the certificate.
//
// Call once per process from its main thread, before CORBA::ORB_init.
Outcome configureOrbTls(const Properties& config, TlsRefusalReport report);

// After CORBA::ORB_init: omniORB closes a TLS connection without close_notify, so a peer's orderly
// close reads as a truncated stream; GIOP frames its own messages, and a cut one is found there.
// Lets the end of such a connection pass as a close instead of a refusal. No-op without TLS.
void tuneTlsAfterOrbInit();

// Whether configureOrbTls set up TLS in this process.
bool tlsConfigured();

// The latest refused TLS handshake of this process since the previous call, as one line
// ("198.18.0.2 does not trust our certificate (unknown CA)"); empty when there was none.
// Any thread.
std::string takeTlsFailure();

}  // namespace RTC
