/*
 * Brings up one hub under test, in a child process except for a direct put, and wires it between
 * the bench's source and its sinks. The constructor picks a starter by kind. The CORBA kinds end
 * with input_ holding the reference the source puts into, while the DDS kind leaves it nil. For
 * vantrel the order matters: the component must be active, then its in-port is connected, then one
 * out-port per sink. stop() takes it all down again and is also what the destructor runs.
 */
#include "bench/e2e/Hub.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "Port.hh"
#include "middleware/base/NVUtil.h"
#include "middleware/connector/ConnectorProperties.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

// Binding to port 0 lets the kernel choose a free port, and getsockname() reads back which one it
// took. The socket is closed again so that the hub can listen on that number itself. A failed step
// leaves port at -1 and ends in the throw, after the socket, if there was one, has been closed.
int freeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = -1;
  if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (s >= 0) ::close(s);
  if (port < 0) throw std::runtime_error("no free loopback port");
  return port;
}

// Compares the end of each full name, so "OdometryIn" finds a port called "Vantrel0.OdometryIn".
// The dot in the suffix keeps out a longer port name that merely ends in the same letters. The
// result is a duplicated reference that the caller must release, hence the Port_var at the call
// sites, or nil when nothing matches.
RTC::Port_ptr findPort(const RTC::PortList& ports, const std::string& name) {
  for (CORBA::ULong i = 0; i < ports.length(); ++i) {
    RTC::PortProfile_var profile = ports[i]->get_port_profile();
    const std::string full = profile->name.in();
    const std::string suffix = "." + name;
    if (full.size() >= suffix.size() &&
        full.compare(full.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return RTC::Port::_duplicate(ports[i].in());
    }
  }
  return RTC::Port::_nil();
}

// A push connector whose port list holds only the hub's port: the peer's side needs no port object
// of its own, the connector carries its in-port reference (out-ports) or brings the hub's back
// (in-port).
RTC::ConnectorProfile pushConnector(RTC::Port_ptr hubPort, const char* name, const char* subscription) {
  RTC::ConnectorProfile profile;
  profile.name = name;
  profile.connector_id = "";
  profile.ports.length(1);
  profile.ports[0] = RTC::Port::_duplicate(hubPort);
  NVUtil::appendString(profile.properties, RTC::ConnectorProperty::kInterfaceType, "CORBA_Any");
  NVUtil::appendString(profile.properties, RTC::ConnectorProperty::kDataflowType, "Push");
  NVUtil::appendString(profile.properties, RTC::ConnectorProperty::kSubscriptionType, subscription);
  return profile;
}

// The profile goes in and out: connect() writes properties back into it. The reason for a failure
// is read from there, and startVantrel() later takes the hub's in-port reference from the same
// place.
void connectOrThrow(RTC::Port_ptr port, RTC::ConnectorProfile& profile) {
  const RTC::ReturnCode_t rc = port->connect(profile);
  if (rc != RTC::RTC_OK) {
    throw std::runtime_error("connect " + std::string(profile.name.in()) + " failed: " +
                             NVUtil::toString(profile.properties, RTC::ConnectorProperty::kConnectReason));
  }
}

}  // namespace

// When a starter throws, the object was never complete and ~Hub() does not run. Whatever was
// stored by then is released by the members' own destructors, which is why each starter puts its
// child into process_ before it does anything else that can fail.
Hub::Hub(const HubConfig& config, const std::vector<std::string>& sinkIors, CORBA::ORB_ptr orb,
         const std::string& self, const std::string& logPath) {
  switch (config.kind) {
    case HubKind::Direct: {
      CORBA::Object_var object = orb->string_to_object(sinkIors.at(0).c_str());
      input_ = RTC::InPortAny::_narrow(object.in());
      break;
    }
    case HubKind::Floor:
      startFloor(sinkIors, orb, self, logPath);
      break;
    case HubKind::Vantrel:
      startVantrel(config, sinkIors, orb, logPath);
      break;
    case HubKind::Dds:
      startDds(config, sinkIors.size(), self, logPath);
      break;
  }
}

Hub::~Hub() { stop(); }

void Hub::startFloor(const std::vector<std::string>& sinkIors, CORBA::ORB_ptr orb, const std::string& self,
                     const std::string& logPath) {
  process_ = startRole(self, std::vector<std::string>{"relay"}, logPath);
  for (const auto& ior : sinkIors) process_->writeLine(ior);
  // The empty line ends the list of sinks. It has to be sent before the wait below, since the
  // relay reads the whole list before it prints its own IOR.
  process_->writeLine("");
  std::string line;
  if (!process_->readLineStartingWith("IOR ", line, 10s)) throw std::runtime_error("the relay did not start");
  CORBA::Object_var object = orb->string_to_object(line.substr(4).c_str());
  input_ = RTC::InPortAny::_narrow(object.in());
}

// Only the number of sinks matters here, not their references: source, hub and sinks meet on the
// DDS domain. Thus input_ and component_ stay nil.
void Hub::startDds(const HubConfig& config, std::size_t branches, const std::string& self,
                   const std::string& logPath) {
  process_ = startRole(
      self,
      std::vector<std::string>{"dds-hub", "--domain", std::to_string(config.ddsDomain), "--branches",
                               std::to_string(branches), "--shm", config.ddsSharedMemory ? "1" : "0"},
      logPath);
  std::string line;
  // Discovery over unicast takes a few SPDP rounds; the hub waits up to 30 s itself.
  if (!process_->readLineStartingWith("ready", line, 40s)) {
    throw std::runtime_error("the DDS hub did not match its source and sinks (see " + logPath + ")");
  }
}

void Hub::startVantrel(const HubConfig& config, const std::vector<std::string>& sinkIors, CORBA::ORB_ptr orb,
                       const std::string& logPath) {
  const int port = freeLoopbackPort();
  std::vector<std::string> args = {
      "--set", "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(port),
      "--set", "ec.kind=" + config.ecKind,
      "--set", "ec.rate=" + std::to_string(config.ecRate),
      "--set", "Vantrel0.conf.default.BranchNum=" + std::to_string(sinkIors.size()),
      "--set", "manager.activate_on_start=true"};
  if (config.localSocket) {
    args.insert(args.end(),
                {"--set", "orb.local_socket=true", "--set", "orb.local_socket_dir=" + config.localSocketDir,
                 "--set", "orb.threads_per_connection=1"});
  }
  if (config.tcpOnly) {
    args.insert(args.end(), {"--set", "orb.local_socket=false", "--set", "orb.threads_per_connection=100"});
  }
  process_ = startRole(config.program.empty() ? VANTREL_PATH : config.program, args, logPath);
  std::string line;
  // This line only tells that the process got as far as activation; the loop below still asks the
  // component itself over CORBA.
  if (!process_->readLineStartingWith("Num=", line, 10s)) {
    throw std::runtime_error("vantrel did not activate (see " + logPath + ")");
  }
  const std::string where = "corbaloc::127.0.0.1:" + std::to_string(port) + "/Vantrel0";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Tries every 10 ms for at most 10 s. An exception, a nil reference and a state other than
  // ACTIVE all count as "not yet", so only the deadline ends the loop with an error.
  for (;;) {
    try {
      CORBA::Object_var object = orb->string_to_object(where.c_str());
      component_ = RTC::RTObject::_narrow(object.in());
      if (!CORBA::is_nil(component_) && component_->get_state() == RTC::ACTIVE_STATE) break;
    } catch (const CORBA::Exception&) {
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("vantrel at " + where + " never became active");
    std::this_thread::sleep_for(10ms);
  }

  RTC::PortList_var ports = component_->get_ports();
  RTC::Port_var in = findPort(ports.in(), "OdometryIn");
  if (CORBA::is_nil(in)) throw std::runtime_error("vantrel has no OdometryIn");
  RTC::ConnectorProfile toHub = pushConnector(in.in(), "bench-source", "Flush");
  connectOrThrow(in.in(), toHub);
  // The source does not put through a connector object. It takes the in-port reference that
  // connect() left in the profile and calls put() on that directly, so a missing or mistyped
  // property is fatal.
  const CORBA::Long index = NVUtil::find_index(toHub.properties, RTC::ConnectorProperty::kInPortRef);
  CORBA::Object_var inRef;
  if (index < 0 ||
      !(toHub.properties[static_cast<CORBA::ULong>(index)].value >>= CORBA::Any::to_object(inRef.out()))) {
    throw std::runtime_error("vantrel's OdometryIn published no in-port reference");
  }
  input_ = RTC::InPortAny::_narrow(inRef.in());

  for (std::size_t i = 0; i < sinkIors.size(); ++i) {
    const std::string name = "OdometryOut" + std::to_string(i);
    RTC::Port_var out = findPort(ports.in(), name);
    if (CORBA::is_nil(out)) throw std::runtime_error("vantrel has no " + name);
    CORBA::Object_var sinkObject = orb->string_to_object(sinkIors[i].c_str());
    RTC::InPortAny_var sink = RTC::InPortAny::_narrow(sinkObject.in());
    RTC::ConnectorProfile toSink =
        pushConnector(out.in(), ("bench-sink" + std::to_string(i)).c_str(), config.subscription.c_str());
    CORBA::Any ref;
    // The sink's reference must be in the profile before connect(), because it tells the out-port
    // where to push. This insertion copies the reference, so sink still owns its own.
    ref <<= sink.in();
    NVUtil::appendAny(toSink.properties, RTC::ConnectorProperty::kInPortRef, ref);
    if (!config.pushCall.empty()) {
      NVUtil::appendString(toSink.properties, RTC::ConnectorProperty::kPushCall, config.pushCall.c_str());
    }
    connectOrThrow(out.in(), toSink);
  }
}

// May be called more than once: the first call leaves component_ nil and process_ empty, so the
// destructor's call then does nothing. exit() goes first, while the process can still answer, and
// its exceptions are dropped because the child may already be gone. A child that ignores both
// requests costs up to 10 s before it is killed.
void Hub::stop() {
  input_ = RTC::InPortAny::_nil();
  if (!CORBA::is_nil(component_)) {
    try {
      component_->exit();
    } catch (const CORBA::Exception&) {
    }
    component_ = RTC::RTObject::_nil();
  }
  if (process_) {
    process_->closeInput();  // ends the relay
    process_->wait(10s);
    process_.reset();  // kills what did not leave
  }
}

}  // namespace bench
