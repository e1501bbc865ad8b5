#pragma once

#include <stdexcept>
#include <string>

#include <omniORB4/CORBA.h>

namespace vantrel::tools {

// An expected failure of a command: the message is the one line the user sees after "mwctl: ".
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& reason) : std::runtime_error(reason) {}
};

// Where a remote call went, for the message when it fails.
struct CallSite {
  std::string hostPort;   // "127.0.0.1:2810", or the naming service's address; may be empty
  std::string component;  // "Vantrel0"; may be empty
};

// The one place that turns an ORB exception into the line the user reads:
//   TRANSIENT        cannot reach HOST:PORT (is the process running?)
//   OBJECT_NOT_EXIST no component NAME at HOST:PORT
//   TIMEOUT          HOST:PORT did not answer within N ms
//   COMM_FAILURE     lost the connection to HOST:PORT (did the process end?)
// and anything else as "call to HOST:PORT failed (CORBA::NAME)".
std::string describeFailure(const CORBA::Exception& e, const CallSite& site, int timeoutMs);

// A text of the user's as an error line quotes it: whole, or its first 64 bytes and "..." when it
// is longer, so that the line stays one line a user can read.
std::string shortened(const std::string& text);

// Runs a remote call and turns an ORB exception into a ToolError on `site`.
template <class Call>
auto remote(const CallSite& site, int timeoutMs, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const CORBA::Exception& e) {
    throw ToolError(describeFailure(e, site, timeoutMs));
  }
}

}  // namespace vantrel::tools
