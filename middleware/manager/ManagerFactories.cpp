// The factory registry, and creating a component: name, construct, configure, start, publish.
#include "middleware/manager/Manager.h"

#include <cstdint>
#include <memory>
#include <string>

#include "middleware/base/Log.h"
#include "middleware/base/StringUtil.h"
#include "middleware/component/RTObject.h"
#include "middleware/config/ParameterDescriptions.h"
#include "middleware/manager/InstanceName.h"
#include "middleware/manager/ManagerRecords.h"

namespace RTC {

using namespace manager_detail;

bool Manager::registerFactory(Properties& profile, FactoryNew create, FactoryDelete destroy) {
  const std::string typeName = profile.getProperty("type_name");
  if (typeName.empty() || create == nullptr || destroy == nullptr) {
    logLine("a factory without type_name, create or delete function is refused");
    return false;
  }
  MutexLock lock(mutex_);
  for (const auto& factory : factories_) {
    if (factory->typeName == typeName) return false;
  }
  auto factory = std::make_unique<Factory>();
  factory->profile = profile;
  factory->typeName = typeName;
  factory->create = create;
  factory->destroy = destroy;
  factories_.push_back(std::move(factory));
  return true;
}

void Manager::creationFailed(const std::string& reason) {
  MutexLock lock(mutex_);
  lastCreationError_ = reason;
}

std::string Manager::lastCreationError() const {
  MutexLock lock(mutex_);
  return lastCreationError_;
}

std::string Manager::instanceNameInCreation() const {
  MutexLock lock(mutex_);
  return nameInCreation_;
}

RTObject_impl* Manager::createComponent(const char* typeName) {
  // What the component and its configuration warn about while it is made is written once it
  // exists; a failed creation leaves stderr to the program (vantrel writes one line of its own).
  HeldLogLines warnings;
  const std::string type = typeName != nullptr ? typeName : "";
  Factory* factory = nullptr;
  std::string instanceName;
  {
    MutexLock lock(mutex_);
    for (const auto& f : factories_) {
      if (f->typeName == type) factory = f.get();
    }
    if (factory == nullptr) {
      lastCreationError_ = "cannot create \"" + type + "\": no factory of that type is registered";
      return nullptr;
    }
    std::int32_t maxInstance = 0;
    if (stringToLong(maxInstance, factory->profile.getProperty("max_instance").c_str()) && maxInstance > 0 &&
        factory->alive >= maxInstance) {
      lastCreationError_ =
          "cannot create \"" + type + "\": max_instance " + std::to_string(maxInstance) + " reached";
      return nullptr;
    }
    bool firstOfProcess = true;
    for (const auto& f : factories_) firstOfProcess = firstOfProcess && f->created == 0;
    instanceName = configuredInstanceName(config_, type, factory->created == 0, firstOfProcess);
    if (instanceName.empty()) instanceName = type + std::to_string(factory->created);
    for (const auto& entry : components_) {
      if (entry->component->getInstanceName() == instanceName) {
        lastCreationError_ = "cannot create \"" + type + "\": the name " + instanceName +
                             " is taken by another component of this process (choose another with "
                             "manager.instance_name." +
                             type + ")";
        return nullptr;
      }
    }
    ++factory->created;
    ++factory->alive;
    // Read by the component's base constructor; cleared below once the factory returned.
    nameInCreation_ = instanceName;
  }

  auto undo = [this, factory] {
    MutexLock lock(mutex_);
    --factory->alive;
  };

  RTObject_impl* component = nullptr;
  try {
    component = factory->create(this);
  } catch (const std::exception& e) {
    creationFailed("cannot create " + instanceName + ": its constructor threw " + e.what());
  } catch (const CORBA::Exception& e) {
    creationFailed("cannot create " + instanceName + ": its constructor threw CORBA::" + e._name());
  }
  {
    MutexLock lock(mutex_);
    nameInCreation_.clear();
  }
  if (component == nullptr) {
    undo();
    return nullptr;
  }

  // The component's properties: its profile, then the manager-wide execution context keys, then
  // keys given for its type, then keys given for its instance.
  Properties props = factory->profile;
  if (const Properties* ec = config_.findNode("ec")) {
    Properties wrapped;
    wrapped.getNode("ec").merge(*ec);
    props.merge(wrapped);
  }
  if (const Properties* node = config_.findNode(type)) props.merge(*node);
  if (const Properties* node = config_.findNode(instanceName)) props.merge(*node);
  // Tools tell from these which components share a process; set last, so configuration cannot
  // forge them.
  props.setProperty("manager.process", processName());
  props.setProperty("manager.endpoint", endpointHost_ + ":" + endpointPort_);
  component->setInstance(type, instanceName, props);
  component->setParameterDescriptions(parameterDescriptionsOf(type));

  auto entry = std::make_unique<Entry>(Entry{component, factory, false, false});
  // The one way back from every later failure, whatever step it came at: the servant leaves the
  // adapter if it got there, the component stops and is deleted, its factory counts it no more.
  // Never throws, so a failure while undoing cannot undo a second time.
  auto discard = [&]() -> RTObject_impl* {
    if (entry->activated) {
      try {
        PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(instanceName.c_str());
        insPOA_->deactivate_object(id.in());
      } catch (const CORBA::Exception&) {
        // Already gone with the adapter: nothing left to withdraw.
      }
    }
    component->finalize();
    factory->destroy(component);
    undo();
    return nullptr;
  };

  if (!component->initialize()) {
    creationFailed("cannot create " + instanceName + ": " + component->getLastError());
    return discard();
  }
  if (const Outcome started = component->startContext(); !started.ok) {
    creationFailed("cannot create " + instanceName + ": " + started.reason);
    return discard();
  }

  bool published = false;
  try {
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(instanceName.c_str());
    insPOA_->activate_object_with_id(id.in(), component);
    entry->activated = true;
    CORBA::Object_var object = insPOA_->id_to_reference(id.in());
    if (!config_.getProperty("naming.service").empty()) {
      std::string holder;
      if (!bindInNamingService(instanceName, object.in(), holder)) {
        // Said by the program, not here: vantrel's user sees exactly one line of its own, and
        // mwctl list and show name the holder from the binding.
        creationFailed("cannot create " + instanceName + ": the name is bound in the naming service " +
                       config_.getProperty("naming.service") + " by a live component, " + holder +
                       "; stop it or name this one with manager.instance_name");
      } else {
        entry->named = true;
        published = true;
      }
    } else {
      published = true;
    }
  } catch (const CORBA::Exception& e) {
    creationFailed("cannot publish " + instanceName + ": " + e._name());
  }
  // Outside the try: the clean-up runs once whichever way publishing failed.
  if (!published) return discard();
  {
    MutexLock lock(mutex_);
    components_.push_back(std::move(entry));
  }
  warnings.release();
  if (toBool(config_.getProperty("manager.activate_on_start", "false"))) {
    component->activate_component();
  }
  return component;
}

}  // namespace RTC
