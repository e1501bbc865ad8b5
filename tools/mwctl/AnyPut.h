#pragma once

#include <memory>
#include <string>

#include "DataPort.hh"
#include "tools/client/Connection.h"
#include "tools/mwctl/Context.h"
#include "tools/mwctl/LocalPeer.h"

namespace vantrel::tools {

// Samples of any data type, put straight into an in-port: a push connector from an out-port of
// mwctl's own (which never writes) hands over the in-port's provider, and each put() goes to it in
// the caller's thread, so the rate is the caller's. Disconnects on destruction.
//
// Owner: one thread. Every failure is a ToolError with one line naming the port.
class AnyPut {
 public:
  AnyPut(Context& ctx, const Port& inPort, const std::string& connectorName);
  ~AnyPut();

  AnyPut(const AnyPut&) = delete;
  AnyPut& operator=(const AnyPut&) = delete;

  void put(const CORBA::Any& sample);

 private:
  int timeoutMs_;
  Port port_;
  std::unique_ptr<LocalPeer> peer_;
  Connection connection_;
  RTC::InPortAny_var provider_;
};

}  // namespace vantrel::tools
