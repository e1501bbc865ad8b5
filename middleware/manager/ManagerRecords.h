#pragma once

// What the files of the manager share and no one else needs: the records it keeps of factories and
// components, and the few helpers more than one of its files uses.

#include <string>

#include "middleware/base/Properties.h"
#include "middleware/manager/Manager.h"

namespace RTC {

struct Manager::Factory {
  Properties profile;
  std::string typeName;
  FactoryNew create;
  FactoryDelete destroy;
  int created = 0;  // instances made so far: the next instance's number
  int alive = 0;
};

struct Manager::Entry {
  RTObject_impl* component;
  Factory* factory;
  bool activated;  // servant active in the INS POA
  bool named;      // bound in the naming service
};

namespace manager_detail {

// "true", "1", "yes" and "on" are true; anything else is false.
bool toBool(const std::string& text);

// "HOST:PID": which process hosts a component, distinct across hosts with distinct names.
std::string processName();

// The signal handler stops writing to the manager's pipe: called by shutdown, which closes it after.
void forgetSignalWakeup();

}  // namespace manager_detail
}  // namespace RTC
