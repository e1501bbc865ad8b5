// Starting the manager's ORB on the configured endpoint, and refusing an endpoint that is unsafe.
#include "middleware/manager/Manager.h"

#include <string>
#include <vector>

#include "middleware/base/Log.h"
#include "middleware/manager/ManagerRecords.h"
#include "middleware/manager/OrbBuild.h"
#include "middleware/manager/OrbOptions.h"
#include "middleware/manager/SameHostRoads.h"
#include "middleware/orb/CallerAddress.h"
#include "middleware/orb/LocalSocket.h"
#include "middleware/orb/OrbContext.h"

namespace RTC {

using namespace manager_detail;

namespace {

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

}  // namespace

Outcome Manager::startOrb() {
  const std::string endpoint = config_.getProperty("orb.endpoint");
  if (!splitEndpoint(endpoint, endpointHost_, endpointPort_)) {
    return Outcome::failure("orb.endpoint \"" + endpoint +
                            "\" is not giop:tcp:HOST:PORT (nor giop:ssl:HOST:PORT)");
  }
  const Outcome build = checkOmniOrbBuild(toBool(config_.getProperty("orb.allow_stock_omniorb", "false")));
  if (!build.ok) return build;
  if (!build.reason.empty()) logLine(build.reason);
  // Before ORB_init, which reads the TLS context once; a bad file is named here, not as INITIALIZE.
  if (Outcome tls = configureOrbTls(config_, TlsRefusalReport::Log); !tls.ok) return tls;
  const bool tls = endpoint.rfind("giop:ssl:", 0) == 0;
  if (!isLoopbackHost(endpointHost_) && !tls) {
    // Plain TCP on a reachable interface lets anyone on the network drive the components and
    // feed the ORB whatever bytes they like: only on the user's explicit word.
    if (!toBool(config_.getProperty("orb.allow_insecure", "false"))) {
      return Outcome::failure(
          "orb.endpoint " + endpoint +
          " is reachable from other machines without TLS: use giop:ssl:HOST:PORT, or accept the "
          "risk with --set orb.allow_insecure=true");
    }
    logLine("warning: the ORB listens on " + endpoint +
            ", reachable from other machines: anyone who can reach it can drive the components");
  }

  SameHostRoads roads;
  if (Outcome opened = roads.open(config_); !opened.ok) return opened;
  std::vector<std::string> args = orbArguments(program_, config_);
  std::vector<char*> argvOrb;
  for (auto& arg : args) argvOrb.push_back(arg.data());
  int argcOrb = static_cast<int>(argvOrb.size());
  argvOrb.push_back(nullptr);

  try {
    orb_ = CORBA::ORB_init(argcOrb, argvOrb.data());
    tuneTlsAfterOrbInit();
    recordCallerAddresses();
    CORBA::Object_var object = orb_->resolve_initial_references("RootPOA");
    rootPOA_ = PortableServer::POA::_narrow(object.in());
    object = orb_->resolve_initial_references("omniINSPOA");
    insPOA_ = PortableServer::POA::_narrow(object.in());
    PortableServer::POAManager_var rootManager = rootPOA_->the_POAManager();
    rootManager->activate();
    PortableServer::POAManager_var insManager = insPOA_->the_POAManager();
    insManager->activate();
  } catch (const CORBA::INITIALIZE&) {
    return Outcome::failure(
        "cannot listen on " + endpoint +
        " (address in use or not available); choose another with --set orb.endpoint=giop:tcp:127.0.0.1:PORT");
  } catch (const CORBA::Exception& e) {
    return Outcome::failure(std::string("cannot start the ORB on ") + endpoint + ": " + e._name());
  }
  // The endpoints are bound by now (with the root POA); the ORB is destroyed with the manager.
  if (Outcome bound = roads.confirm(); !bound.ok) return bound;
  OrbContext::set(orb_.in(), rootPOA_.in());
  return Outcome::success();
}

}  // namespace RTC
