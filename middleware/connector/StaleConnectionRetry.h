#pragma once

#include <omniORB4/CORBA.h>

#include <exception>

namespace RTC {

// The ORB keeps connections per peer endpoint (up to one per concurrent call) and reuses them for
// later calls. When the peer process was replaced on the same endpoint (killed and started again),
// those cached connections are dead, and a call through one fails although the new process is up.
// omniORB then reports COMPLETED_NO (the request never left) or, when the request was written into
// the dead connection before the reset came back, COMM_FAILURE_WaitingForReply with
// COMPLETED_MAYBE; either way it drops that connection, so the next attempt takes another cached
// one or opens a fresh one.
//
// Those outcomes are worth another attempt. A fresh connection that was refused (nothing listens:
// TRANSIENT_ConnectFailed), a call that failed while its reply was being read (COMPLETED_YES), an
// expired call timeout (which would only double the wait) and every other exception are not.
// The MAYBE case cannot tell a dead cached connection from a live peer whose connection broke while
// it ran the call; the calls wrapped here are the connection set-up (a repeat that reaches the
// peer twice is refused there by its connector id), fetching the newest sample, and sending a
// sample (in the second case the peer may see that one sample twice, which a sink counts as a
// duplicate, rather than lose it).
bool failedOnStaleConnection(const CORBA::SystemException& e) noexcept;

// At most this many attempts in all: one per connection the ORB may have cached to the peer
// (omniORB's maxGIOPConnectionPerServer, 5 by default), and one on a fresh connection.
constexpr int kMaxStaleConnectionAttempts = 6;

// The decision that callRetryingStaleConnection makes after each failed attempt, for a caller that
// makes the attempts itself (a send that must not hand its call across as a callback). After a
// failed attempt, from inside the catch block that caught it, call afterFailure(e): it returns when
// the call is worth making once more and rethrows otherwise, the failure just caught or the first
// one, by the rules below. One object per call; not shared between threads.
//
// The rules: up to kMaxStaleConnectionAttempts attempts in all. A first failure that is not stale
// propagates at once. When a later attempt cannot reach the peer either (COMM_FAILURE, TRANSIENT),
// the first failure is what propagates: it is what happened to the call the caller made (the peer
// went away during it, say), while the later attempt only found the peer gone. Any other outcome of
// a later attempt is news about the peer and propagates as it is. Exceptions that are no
// SystemException are never caught, so they propagate from any attempt as they are.
class StaleConnectionRetry {
 public:
  StaleConnectionRetry() = default;
  StaleConnectionRetry(const StaleConnectionRetry&) = delete;
  StaleConnectionRetry& operator=(const StaleConnectionRetry&) = delete;

  // Only inside a catch block: it rethrows the exception being handled.
  void afterFailure(const CORBA::SystemException& e);

 private:
  int failures_ = 0;
  std::exception_ptr first_;
};

// Runs `call`, again as long as it failed on a stale connection, by StaleConnectionRetry's rules.
// `call` must be repeatable as a whole.
template <class Call>
auto callRetryingStaleConnection(Call&& call) -> decltype(call()) {
  StaleConnectionRetry retry;
  for (;;) {
    try {
      return call();
    } catch (const CORBA::SystemException& e) {
      retry.afterFailure(e);
    }
  }
}

}  // namespace RTC
