#pragma once

// One of our tools (odom-source, odom-sink) as a process on a port that stays its own across
// restarts: a restarted process answers at the same address, with new object references, which is
// what the restart and reconnect cases are about.

#include <memory>
#include <string>
#include <vector>

#include "Port.hh"
#include "RTObject.hh"
#include "support/Process.h"

namespace vantrel_test {

class ToolProcess {
 public:
  // `args` follow the tool's --port. The process starts here; ready() tells whether it came up.
  ToolProcess(const char* program, std::string instance, std::vector<std::string> args,
              int port = freeLoopbackPort());
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Ends the process if it still runs (SIGKILL), starts it again on the same port and waits for its
  // component.
  void restart();
  bool ready() const { return !CORBA::is_nil(component_); }
  Process& process() { return *process_; }
  RTC::RTObject_ptr component() const { return component_.in(); }  // lent; nil unless ready
  // Forgets the reference, e.g. before the process is killed.
  void release() { component_ = RTC::RTObject::_nil(); }
  int port() const { return port_; }
  // "127.0.0.1:PORT/INSTANCE.PORTNAME", as mwctl names a port.
  std::string portAddress(const std::string& portName) const;
  // New reference to one of its ports, nil when there is none.
  RTC::Port_ptr portNamed(const std::string& portName) const;

 private:
  std::string program_;
  std::string instance_;
  std::vector<std::string> args_;
  int port_;
  std::unique_ptr<Process> process_;
  RTC::RTObject_var component_;
};

// Runs mwctl to its end (30 s at most): true when it exits with 0; `output` gets what it wrote.
bool runMwctl(const std::vector<std::string>& args, std::string& output);

}  // namespace vantrel_test
