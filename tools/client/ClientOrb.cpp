#include "tools/client/ClientOrb.h"

#include <cstring>
#include <utility>
#include <vector>

#include "middleware/manager/OrbOptions.h"
#include "middleware/orb/OrbContext.h"
#include "tools/client/ToolError.h"

namespace vantrel::tools {

ClientOrb::ClientOrb(int timeoutMs, const std::string& endpoint, const TlsFiles& tls)
    : timeoutMs_(timeoutMs) {
  RTC::Properties tlsConfig;
  tlsConfig.setProperty("orb.endpoint", endpoint);
  tlsConfig.setProperty("orb.ssl.ca_file", tls.caFile);
  tlsConfig.setProperty("orb.ssl.cert_key_file", tls.certKeyFile);
  tlsConfig.setProperty("orb.ssl.key_password", tls.keyPassword);
  // Refusals are told in mwctl's own error line (describeFailure), not logged besides.
  if (RTC::Outcome configured = RTC::configureOrbTls(tlsConfig, RTC::TlsRefusalReport::Keep);
      !configured.ok) {
    std::string& error = configured.reason;
    // The middleware names the manager's keys; name the options mwctl was given instead.
    const std::pair<const char*, const char*> names[] = {{"orb.ssl.ca_file", "--ssl-ca"},
                                                         {"orb.ssl.cert_key_file", "--ssl-cert-key"},
                                                         {"orb.ssl.key_password", "--ssl-key-password"},
                                                         {"orb.endpoint", "--endpoint"}};
    for (const auto& [key, option] : names) {
      for (auto at = error.find(key); at != std::string::npos; at = error.find(key, at))
        error.replace(at, std::strlen(key), option);
    }
    throw ToolError(error);
  }
  const std::string timeout = std::to_string(timeoutMs);
  std::vector<std::string> args = {"mwctl", "-ORBendPoint", endpoint, "-ORBclientCallTimeOutPeriod", timeout,
                                   "-ORBclientConnectTimeOutPeriod", timeout,
                                   // The manager's default; both sides must agree on it.
                                   "-ORBgiopMaxMsgSize", "4194304", "-ORBtraceLevel", "0"};
  for (const std::string& arg : RTC::connectionWatchArguments(RTC::kDefaultConnectionWatchMs))
    args.push_back(arg);
  // Like the manager's processes: no GIOP fragments where peers are not authenticated, since the
  // ORB mishandles them (echo and pub serve calls on this endpoint).
  RTC::OrbEndpoint parsed;
  if (!(RTC::parseOrbEndpoint(endpoint, parsed) && parsed.tls)) {
    args.insert(args.end(), {"-ORBmaxGIOPVersion", "1.0"});
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  try {
    orb_ = CORBA::ORB_init(argc, argv.data());
    RTC::tuneTlsAfterOrbInit();
  } catch (const CORBA::Exception& e) {
    throw ToolError(std::string("cannot start the ORB on ") + endpoint + " (CORBA::" + e._name() + ")");
  }
}

ClientOrb::~ClientOrb() {
  if (serving_) RTC::OrbContext::clear();
  rootPOA_ = PortableServer::POA::_nil();
  try {
    orb_->shutdown(true);
    orb_->destroy();
  } catch (const CORBA::Exception&) {
    // Nothing is left to tell anyone at this point.
  }
}

void ClientOrb::serve() {
  if (serving_) return;
  try {
    CORBA::Object_var object = orb_->resolve_initial_references("RootPOA");
    rootPOA_ = PortableServer::POA::_narrow(object.in());
    PortableServer::POAManager_var manager = rootPOA_->the_POAManager();
    manager->activate();
  } catch (const CORBA::Exception& e) {
    throw ToolError(std::string("cannot listen for samples (CORBA::") + e._name() +
                    "); choose another --endpoint");
  }
  RTC::OrbContext::set(orb_.in(), rootPOA_.in());
  serving_ = true;
}

}  // namespace vantrel::tools
