#pragma once

#include <functional>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>

#include "Directory.hh"

namespace RTC {

// The servant of corbaloc::HOST:PORT/Directory: what the process hosts, read afresh on every call
// from the manager through `listComponents`, so components created later (modules, a second
// instance) appear without registering anywhere.
//
// Threads: describe() runs in ORB worker threads; `listComponents` must be safe to call from them
// and must not call out of the process.
class ComponentDirectory : public virtual POA_RTC::Directory {
 public:
  struct Listed {
    std::string instanceName;
    std::string typeName;
    CORBA::Object_var ref;
  };
  using ListComponents = std::function<std::vector<Listed>()>;

  ComponentDirectory(std::string program, std::string process, std::string endpoint, ListComponents list);

  RTC::ProcessDescription* describe() override;

  // The object key the directory is served under on the process's endpoint.
  static const char* objectKey() { return "Directory"; }

 private:
  const std::string program_;
  const std::string process_;
  const std::string endpoint_;
  const ListComponents listComponents_;
};

}  // namespace RTC
