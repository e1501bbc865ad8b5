#pragma once

#include <string>

#include <omniORB4/CORBA.h>

namespace vantrel::tools {

// What TLS peers (giop:ssl: endpoints) need from us: the CA that signed their certificates, our
// own certificate with its key, the key's password. Empty files: no TLS.
struct TlsFiles {
  std::string caFile;
  std::string certKeyFile;
  std::string keyPassword;
};

// mwctl's own ORB. Every call it makes is bounded: -ORBclientCallTimeOutPeriod and
// -ORBclientConnectTimeOutPeriod are both the --timeout-ms, so a dead or frozen peer costs at most
// that long. It listens only when a command hosts local ports (echo, pub, stats), on `endpoint`
// (127.0.0.1 with a port the system picks, unless --endpoint says otherwise).
//
// Owner: the command's main thread. Every reference made through it must be released before it is
// destroyed.
class ClientOrb {
 public:
  ClientOrb(int timeoutMs, const std::string& endpoint, const TlsFiles& tls = {});
  ~ClientOrb();

  ClientOrb(const ClientOrb&) = delete;
  ClientOrb& operator=(const ClientOrb&) = delete;

  CORBA::ORB_ptr orb() const { return orb_.in(); }  // lent
  int timeoutMs() const { return timeoutMs_; }

  // Activates the root POA and installs the ORB as the middleware's OrbContext, so port objects
  // can be made in this process. Idempotent.
  void serve();

 private:
  const int timeoutMs_;
  CORBA::ORB_var orb_;
  PortableServer::POA_var rootPOA_;
  bool serving_ = false;
};

}  // namespace vantrel::tools
