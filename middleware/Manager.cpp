#include "middleware/Manager.h"

#include <omniORB4/Naming.hh>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "middleware/ComponentDirectory.h"
#include "middleware/InstanceName.h"
#include "middleware/Log.h"
#include "middleware/ManagerConfig.h"
#include "middleware/ModuleLoader.h"
#include "middleware/OrbContext.h"
#include "middleware/OrbOptions.h"
#include "middleware/RTObject.h"
#include "middleware/StringUtil.h"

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

namespace {

Manager* g_manager = nullptr;
int g_wakeupFd = -1;  // write end of the manager's pipe, for the signal handler

extern "C" void onTerminationSignal(int) {
  if (g_wakeupFd >= 0) {
    const char byte = 's';
    // Nothing to do on failure: the pipe is full, so a wake-up is pending already.
    [[maybe_unused]] ssize_t n = ::write(g_wakeupFd, &byte, 1);
  }
}

bool isLoopbackHost(const std::string& host) {
  return host.rfind("127.", 0) == 0 || host == "localhost" || host == "::1" || host == "[::1]";
}

// "giop:tcp:HOST:PORT" or "giop:ssl:HOST:PORT" (HOST may be a bracketed IPv6 address) into its
// host and port.
bool splitEndpoint(const std::string& endpoint, std::string& host, std::string& port) {
  OrbEndpoint parsed;
  if (!parseOrbEndpoint(endpoint, parsed)) return false;
  host = parsed.host;
  port = parsed.port;
  return true;
}

bool toBool(const std::string& text) {
  return text == "true" || text == "1" || text == "yes" || text == "on";
}

// [HOST.host_cxt, INSTANCE.rtc]: where a component of this host is bound in the naming service.
CosNaming::Name namingPath(const std::string& instanceName) {
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  CosNaming::Name name;
  name.length(2);
  // A plain char* would be adopted by the string member and freed as a heap string: copy it.
  name[0].id = static_cast<const char*>(host);
  name[0].kind = "host_cxt";
  name[1].id = instanceName.c_str();
  name[1].kind = "rtc";
  return name;
}

int connectTimeoutMs(const Properties& config) {
  std::int32_t ms = 0;
  if (!stringToLong(ms, config.getProperty("orb.connect_timeout_ms", "1000").c_str()) || ms <= 0) ms = 1000;
  return ms;
}

// Whether `object` answers within `timeoutMs`: a process that is gone, unreachable or frozen does
// not, and neither does one that no longer has the object.
bool isLiveObject(CORBA::Object_ptr object, int timeoutMs) {
  try {
    CORBA::Object_var probe = CORBA::Object::_duplicate(object);
    omniORB::setClientCallTimeout(probe.in(), static_cast<CORBA::ULong>(timeoutMs));
    return !probe->_non_existent();
  } catch (const CORBA::SystemException&) {
    return false;
  }
}

// Who holds a naming-service binding: its instance, process and endpoint when it tells them.
std::string describeHolder(CORBA::Object_ptr held, int timeoutMs) {
  try {
    RTC::RTObject_var holder = RTC::RTObject::_narrow(held);
    if (CORBA::is_nil(holder)) return "an object that is no component";
    omniORB::setClientCallTimeout(holder.in(), static_cast<CORBA::ULong>(timeoutMs));
    RTC::ComponentProfile_var profile = holder->get_component_profile();
    std::string process, endpoint;
    for (CORBA::ULong i = 0; i < profile->properties.length(); ++i) {
      const char* value = nullptr;
      if (!(profile->properties[i].value >>= value)) continue;
      const std::string name = profile->properties[i].name.in();
      if (name == "manager.process") process = value;
      if (name == "manager.endpoint") endpoint = value;
    }
    std::string text = std::string(profile->instance_name.in());
    if (!process.empty()) text += " of process " + process;
    if (!endpoint.empty()) text += " at " + endpoint;
    return text;
  } catch (const CORBA::Exception& e) {
    return std::string("a live object that does not say what it is (") + e._name() + ")";
  }
}

// One manager per process, so once per process is once per manager.
bool g_modulesLoaded = false;

// "HOST:PID": which process hosts a component, distinct across hosts with distinct names.
std::string processName() {
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  return std::string(host) + ":" + std::to_string(::getpid());
}

}  // namespace

Manager::Manager() = default;

Manager::~Manager() {
  for (int fd : wakeupPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

Manager* Manager::instance() { return g_manager; }

Manager* Manager::init(int argc, char** argv) {
  if (g_manager != nullptr) return g_manager;
  setLogProgramName(argc > 0 && argv[0] != nullptr ? argv[0] : "vantrel");

  ManagerCommandLine commandLine = parseManagerCommandLine(argc, argv);
  if (commandLine.action == ManagerCommandLine::Action::Exit) {
    std::cout.flush();
    std::exit(commandLine.exitStatus);
  }

  const std::string badName = checkConfiguredInstanceNames(commandLine.config);
  if (!badName.empty()) {
    logLine(badName);
    std::exit(1);
  }

  auto* manager = new Manager;
  manager->config_ = commandLine.config;
  manager->program_ = argc > 0 && argv[0] != nullptr ? argv[0] : "vantrel";
  if (::pipe2(manager->wakeupPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    logLine("cannot create the shutdown pipe: " + std::string(std::strerror(errno)));
    std::exit(1);
  }
  // From here on a termination signal is a shutdown request, even one that arrives while components
  // are still being created: runManager() answers it.
  manager->installSignalHandlers();
  std::string error;
  if (!manager->startOrb(error)) {
    logLine(error);
    std::exit(1);
  }
  g_manager = manager;
  return manager;
}

bool Manager::startOrb(std::string& error) {
  const std::string endpoint = config_.getProperty("orb.endpoint");
  if (!splitEndpoint(endpoint, endpointHost_, endpointPort_)) {
    error = "orb.endpoint \"" + endpoint + "\" is not giop:tcp:HOST:PORT (nor giop:ssl:HOST:PORT)";
    return false;
  }
  // Before ORB_init, which reads the TLS context once; a bad file is named here, not as INITIALIZE.
  if (!configureOrbTls(config_, TlsRefusalReport::Log, error)) return false;
  const bool tls = endpoint.rfind("giop:ssl:", 0) == 0;
  if (!isLoopbackHost(endpointHost_) && !tls) {
    // Plain TCP on a reachable interface lets anyone on the network drive the components and
    // feed the ORB whatever bytes they like: only on the user's explicit word.
    if (!toBool(config_.getProperty("orb.allow_insecure", "false"))) {
      error = "orb.endpoint " + endpoint +
              " is reachable from other machines without TLS: use giop:ssl:HOST:PORT, or accept the "
              "risk with --set orb.allow_insecure=true";
      return false;
    }
    logLine("warning: the ORB listens on " + endpoint +
            ", reachable from other machines: anyone who can reach it can drive the components");
  }

  std::vector<std::string> args = orbArguments(program_, config_);
  std::vector<char*> argvOrb;
  for (auto& arg : args) argvOrb.push_back(arg.data());
  int argcOrb = static_cast<int>(argvOrb.size());
  argvOrb.push_back(nullptr);

  try {
    orb_ = CORBA::ORB_init(argcOrb, argvOrb.data());
    CORBA::Object_var object = orb_->resolve_initial_references("RootPOA");
    rootPOA_ = PortableServer::POA::_narrow(object.in());
    object = orb_->resolve_initial_references("omniINSPOA");
    insPOA_ = PortableServer::POA::_narrow(object.in());
    PortableServer::POAManager_var rootManager = rootPOA_->the_POAManager();
    rootManager->activate();
    PortableServer::POAManager_var insManager = insPOA_->the_POAManager();
    insManager->activate();
  } catch (const CORBA::INITIALIZE&) {
    error =
        "cannot listen on " + endpoint +
        " (address in use or not available); choose another with --set orb.endpoint=giop:tcp:127.0.0.1:PORT";
    return false;
  } catch (const CORBA::Exception& e) {
    error = std::string("cannot start the ORB on ") + endpoint + ": " + e._name();
    return false;
  }
  OrbContext::set(orb_.in(), rootPOA_.in());
  return true;
}

void Manager::setModuleInitProc(ModuleInitProc proc) { moduleInitProc_ = proc; }

bool Manager::activateManager() {
  if (CORBA::is_nil(orb_)) return false;
  if (moduleInitProc_ != nullptr && !moduleInitDone_) {
    moduleInitDone_ = true;
    moduleInitProc_(this);
  }
  // The modules of the configuration join the program's own components, in the order listed.
  if (!g_modulesLoaded) {
    g_modulesLoaded = true;
    ModuleLoader(*this).loadAll(config_.getProperty("manager.modules"));
  }
  publishDirectory();
  return true;
}

void Manager::publishDirectory() {
  if (directoryPublished_) return;
  directoryPublished_ = true;
  // Published last, so a directory that answers already lists the program's and the modules'
  // components: launchers wait for it before they configure and wire.
  std::string program = program_;
  if (const auto slash = program.rfind('/'); slash != std::string::npos) program = program.substr(slash + 1);
  auto list = [this] {
    std::vector<std::pair<std::string, std::string>> names;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& entry : components_) {
        if (entry->activated)
          names.emplace_back(entry->component->getInstanceName(), entry->factory->typeName);
      }
    }
    std::vector<ComponentDirectory::Listed> listed;
    for (auto& [instance, type] : names) {
      try {
        PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(instance.c_str());
        CORBA::Object_var ref = insPOA_->id_to_reference(id.in());
        listed.push_back(ComponentDirectory::Listed{instance, type, ref});
      } catch (const CORBA::Exception&) {
        // Withdrawn since the names were copied: shutting down.
      }
    }
    return listed;
  };
  try {
    // The POA holds the only reference: the servant goes with the adapter when the ORB is destroyed.
    auto* directory =
        new ComponentDirectory(program, processName(), endpointHost_ + ":" + endpointPort_, std::move(list));
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(ComponentDirectory::objectKey());
    insPOA_->activate_object_with_id(id.in(), directory);
    directory->_remove_ref();
  } catch (const CORBA::Exception& e) {
    logLine(std::string("warning: cannot publish the directory of this process (") + e._name() +
            "); tools find its components only by name");
  }
}

void Manager::runManager(bool noBlock) {
  if (noBlock) return;
  waitForShutdownRequest();
  shutdown();
}

void Manager::installSignalHandlers() {
  g_wakeupFd = wakeupPipe_[1];
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void Manager::waitForShutdownRequest() {
  // Blocking read on a non-blocking pipe: wait with a poll-free loop on a blocking duplicate.
  const int flags = fcntl(wakeupPipe_[0], F_GETFL);
  fcntl(wakeupPipe_[0], F_SETFL, flags & ~O_NONBLOCK);
  char byte;
  while (true) {
    const ssize_t n = ::read(wakeupPipe_[0], &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

void Manager::requestShutdown() {
  if (wakeupPipe_[1] >= 0) {
    const char byte = 'x';
    [[maybe_unused]] ssize_t n = ::write(wakeupPipe_[1], &byte, 1);
  }
}

bool Manager::registerFactory(Properties& profile, FactoryNew create, FactoryDelete destroy) {
  const std::string typeName = profile.getProperty("type_name");
  if (typeName.empty() || create == nullptr || destroy == nullptr) {
    logLine("a factory without type_name, create or delete function is refused");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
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
  std::lock_guard<std::mutex> lock(mutex_);
  lastCreationError_ = reason;
}

std::string Manager::lastCreationError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastCreationError_;
}

std::string Manager::instanceNameInCreation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nameInCreation_;
}

RTObject_impl* Manager::createComponent(const char* typeName) {
  const std::string type = typeName != nullptr ? typeName : "";
  Factory* factory = nullptr;
  std::string instanceName;
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
    std::lock_guard<std::mutex> lock(mutex_);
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
    std::lock_guard<std::mutex> lock(mutex_);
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

  if (!component->initialize()) {
    creationFailed("cannot create " + instanceName + ": " + component->getLastError());
    component->finalize();
    factory->destroy(component);
    undo();
    return nullptr;
  }
  std::string reason;
  if (!component->startContext(reason)) {
    creationFailed("cannot create " + instanceName + ": " + reason);
    component->finalize();
    factory->destroy(component);
    undo();
    return nullptr;
  }

  auto entry = std::make_unique<Entry>(Entry{component, factory, false, false});
  try {
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(instanceName.c_str());
    insPOA_->activate_object_with_id(id.in(), component);
    entry->activated = true;
    CORBA::Object_var object = insPOA_->id_to_reference(id.in());
    if (!config_.getProperty("naming.service").empty()) {
      std::string holder;
      if (!bindInNamingService(instanceName, object.in(), holder)) {
        logLine("cannot create " + instanceName + ": the name is bound in the naming service " +
                config_.getProperty("naming.service") + " by a live component, " + holder +
                "; stop it or name this one with manager.instance_name");
        insPOA_->deactivate_object(id.in());
        component->finalize();
        factory->destroy(component);
        undo();
        return nullptr;
      }
      entry->named = true;
    }
  } catch (const CORBA::Exception& e) {
    creationFailed("cannot publish " + instanceName + ": " + e._name());
    component->finalize();
    factory->destroy(component);
    undo();
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    components_.push_back(std::move(entry));
  }
  if (toBool(config_.getProperty("manager.activate_on_start", "false"))) {
    component->activate_component();
  }
  return component;
}

bool Manager::bindInNamingService(const std::string& instanceName, CORBA::Object_ptr object,
                                  std::string& holder) {
  const CosNaming::Name name = namingPath(instanceName);
  const std::string path = std::string(name[0].id.in()) + "/" + instanceName;
  try {
    CORBA::Object_var ref = orb_->resolve_initial_references("NameService");
    CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(ref.in());
    if (CORBA::is_nil(root)) throw CORBA::OBJECT_NOT_EXIST();
    CosNaming::Name contextName;
    contextName.length(1);
    contextName[0] = name[0];
    try {
      CosNaming::NamingContext_var created = root->bind_new_context(contextName);
    } catch (const CosNaming::NamingContext::AlreadyBound&) {
    }
    // A binding left by a process that is gone (a crash, a restart on another port) is replaced;
    // one held by a live component of another process on this host is not taken over.
    try {
      CORBA::Object_var held = root->resolve(name);
      if (!held->_is_equivalent(object) && isLiveObject(held.in(), connectTimeoutMs(config_))) {
        holder = describeHolder(held.in(), connectTimeoutMs(config_));
        return false;
      }
    } catch (const CosNaming::NamingContext::NotFound&) {
    }
    root->rebind(name, object);
  } catch (const CORBA::Exception& e) {
    logLine("warning: cannot bind " + path + " in the naming service " +
            config_.getProperty("naming.service") + " (" + e._name() + "); it stays reachable at " +
            corbalocOf(instanceName));
  }
  return true;
}

void Manager::unbindFromNamingService(const std::string& instanceName) {
  try {
    CORBA::Object_var ref = orb_->resolve_initial_references("NameService");
    CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(ref.in());
    if (CORBA::is_nil(root)) return;
    const CosNaming::Name name = namingPath(instanceName);
    // Only our own binding: the name may belong to another process by now.
    CORBA::Object_var held = root->resolve(name);
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(instanceName.c_str());
    CORBA::Object_var self = insPOA_->id_to_reference(id.in());
    if (held->_is_equivalent(self.in())) root->unbind(name);
  } catch (const CORBA::Exception&) {
    // Gone already, not ours, or the naming service is gone: nothing to undo.
  }
}

std::vector<RTObject_impl*> Manager::getComponents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RTObject_impl*> list;
  for (const auto& entry : components_) list.push_back(entry->component);
  return list;
}

std::string Manager::corbalocOf(const std::string& instanceName) const {
  OrbEndpoint endpoint;
  parseOrbEndpoint(config_.getProperty("orb.endpoint"), endpoint);
  return RTC::corbalocOf(endpoint, instanceName);
}

void Manager::shutdown() {
  if (shutdownDone_.exchange(true)) return;
  std::vector<std::unique_ptr<Entry>> entries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries.swap(components_);
  }
  // Newest first: a component may rely on one created before it.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    Entry& entry = **it;
    entry.component->finalize();
    if (entry.named) unbindFromNamingService(entry.component->getInstanceName());
    if (entry.activated) {
      try {
        PortableServer::ObjectId_var id = insPOA_->servant_to_id(entry.component);
        insPOA_->deactivate_object(id.in());
      } catch (const CORBA::Exception&) {
      }
    }
  }
  OrbContext::clear();
  if (!CORBA::is_nil(orb_)) {
    try {
      // Waits for every running call, so no servant is in use when the components are deleted.
      orb_->shutdown(true);
    } catch (const CORBA::Exception&) {
    }
  }
  for (auto& entry : entries) {
    entry->factory->destroy(entry->component);
  }
  insPOA_ = PortableServer::POA::_nil();
  rootPOA_ = PortableServer::POA::_nil();
  if (!CORBA::is_nil(orb_)) {
    try {
      orb_->destroy();
    } catch (const CORBA::Exception&) {
    }
    orb_ = CORBA::ORB::_nil();
  }
  g_wakeupFd = -1;
}

}  // namespace RTC
