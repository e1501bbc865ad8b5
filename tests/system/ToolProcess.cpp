#include "system/ToolProcess.h"

#include <chrono>
#include <utility>

#include "support/RemoteComponent.h"

namespace vantrel_test {

ToolProcess::ToolProcess(const char* program, std::string instance, std::vector<std::string> args, int port)
    : program_(program), instance_(std::move(instance)), args_(std::move(args)), port_(port) {
  restart();
}

// The reference goes first: it is a proxy into the process that the Process then ends.
ToolProcess::~ToolProcess() { component_ = RTC::RTObject::_nil(); }

void ToolProcess::restart() {
  component_ = RTC::RTObject::_nil();
  process_.reset();  // ends the previous process, so the port is free again
  std::vector<std::string> args = {"--port", std::to_string(port_)};
  args.insert(args.end(), args_.begin(), args_.end());
  process_ = std::make_unique<Process>(program_, args);
  component_ = waitForComponent(port_, instance_, *process_, std::chrono::seconds(20));
}

std::string ToolProcess::portAddress(const std::string& portName) const {
  return "127.0.0.1:" + std::to_string(port_) + "/" + instance_ + "." + portName;
}

RTC::Port_ptr ToolProcess::portNamed(const std::string& portName) const {
  return findPort(component_.in(), portName);
}

bool runMwctl(const std::vector<std::string>& args, std::string& output) {
  Process tool(MWCTL_PATH, args);
  if (!tool.wait(std::chrono::seconds(30))) {
    output = "mwctl did not end";
    return false;
  }
  output = tool.out() + tool.err();
  return tool.exitCode() == 0;
}

}  // namespace vantrel_test
