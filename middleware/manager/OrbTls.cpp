// The ORB's TLS transport: checking the certificate files, and reporting refused handshakes.
#include "middleware/manager/OrbTls.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/sslContext.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "middleware/base/Log.h"
#include "middleware/base/Mutex.h"
#include "middleware/base/Outcome.h"
#include "middleware/manager/OrbOptions.h"

namespace RTC {
namespace {

// omniORB keeps the pointers it is given in sslContext's static members: these outlive the ORB.
struct TlsSettings {
  std::string caFile;
  std::string certKeyFile;
  std::string password;
  TlsRefusalReport report = TlsRefusalReport::Log;
};
TlsSettings g_tls;

struct TlsFailures {
  Mutex mutex;
  std::string latest VANTREL_GUARDED_BY(mutex);
  std::map<std::string, std::chrono::steady_clock::time_point> logged
      VANTREL_GUARDED_BY(mutex);  // line -> when
};

TlsFailures& tlsFailures() {
  static TlsFailures* failures = new TlsFailures;  // never destroyed: ORB threads may still report
  return *failures;
}

// Why this thread's handshake failed its certificate check; the info callback that reports the
// alert runs later in the same handshake, in the same thread.
thread_local std::string t_verifyFailure;

void reportTlsFailure(const std::string& line) {
  TlsFailures& failures = tlsFailures();
  bool log = false;
  {
    MutexLock lock(failures.mutex);
    failures.latest = line;
    if (g_tls.report == TlsRefusalReport::Log) {
      // A peer that keeps retrying would otherwise fill the log with the same line.
      const auto now = std::chrono::steady_clock::now();
      if (failures.logged.size() > 256) failures.logged.clear();
      auto it = failures.logged.find(line);
      if (it == failures.logged.end() || now - it->second > std::chrono::seconds(10)) {
        failures.logged[line] = now;
        log = true;
      }
    }
  }
  if (log) logLine(line);
}

std::string peerHost(const SSL* ssl) {
  const int fd = SSL_get_fd(ssl);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  }
  return text;
}

extern "C" int onTlsVerify(int ok, X509_STORE_CTX* store) {
  if (ok == 0 && t_verifyFailure.empty()) {
    std::string reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    if (X509* cert = X509_STORE_CTX_get_current_cert(store)) {
      char subject[256] = "";
      X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
      if (subject[0] != '\0') reason += ", subject " + std::string(subject);
    }
    t_verifyFailure = reason;
  }
  return ok;
}

// TLS 1.3's alert for a client that sent no certificate, which OpenSSL 3.0 names only "unknown".
constexpr int kAlertCertificateRequired = 116;

// The alert's name, or its number where OpenSSL has no name for it.
std::string alertText(int ret) {
  if ((ret & 0xff) == kAlertCertificateRequired) return "certificate required";
  const std::string name = SSL_alert_desc_string_long(ret);
  return name == "unknown" ? "alert " + std::to_string(ret & 0xff) : name;
}

// The handshake of this thread: where it came from (the socket may be closed by the time a
// refusal is reported), and whether a refusal was reported already.
thread_local std::string t_handshakePeer;
thread_local bool t_refusalReported = false;

// Fatal alerts are the refusals: a sent one says we refused the peer, a received one that the peer
// refused us. Warnings (close_notify) end connections normally and are not reported. A handshake
// that fails without an alert is a peer that does not speak TLS.
extern "C" void onTlsInfo(const SSL* ssl, int where, int ret) {
  if ((where & SSL_CB_HANDSHAKE_START) != 0) {
    t_handshakePeer = peerHost(ssl);
    t_refusalReported = false;
    t_verifyFailure.clear();
    return;
  }
  std::string peer = peerHost(ssl);
  if (peer.empty()) peer = t_handshakePeer.empty() ? "a peer" : t_handshakePeer;
  if ((where & SSL_CB_EXIT) != 0 && ret <= 0 && SSL_get_error(ssl, ret) == SSL_ERROR_SSL) {
    if (!t_refusalReported) {
      const char* reason = ERR_reason_error_string(ERR_peek_last_error());
      const std::string why = reason != nullptr ? reason : "no handshake";
      reportTlsFailure(SSL_is_server(ssl) == 1
                           ? "refused a connection with " + peer + " that does not speak TLS (" + why + ")"
                           : peer + " does not speak TLS (" + why + ")");
    }
    t_refusalReported = true;
    return;
  }
  if ((where & SSL_CB_ALERT) == 0 || (ret >> 8) != SSL3_AL_FATAL) return;
  const std::string alert = alertText(ret);
  std::string line;
  // TLS 1.2 says "handshake failure" where TLS 1.3 says "certificate required".
  const bool noClientCertificate = (ret & 0xff) == kAlertCertificateRequired ||
                                   (SSL_is_server(ssl) == 1 && (ret & 0xff) == SSL_AD_HANDSHAKE_FAILURE &&
                                    SSL_get0_peer_certificate(ssl) == nullptr);
  if ((where & SSL_CB_WRITE) != 0 && noClientCertificate) {
    line = SSL_is_server(ssl) == 1
               ? "refused a TLS connection with " + peer + ": it presented no certificate (" + alert + ")"
               : peer + " refused the TLS connection (" + alert + "): does it require a certificate we lack?";
  } else if ((where & SSL_CB_WRITE) != 0 && !t_verifyFailure.empty()) {
    line = SSL_is_server(ssl) == 1
               ? "refused a TLS connection with " + peer + ": its certificate is not trusted (" +
                     t_verifyFailure + ")"
               : "the certificate of " + peer + " is not trusted (" + t_verifyFailure + ")";
  } else if ((where & SSL_CB_WRITE) != 0) {
    line = SSL_is_server(ssl) == 1 ? "refused a TLS connection with " + peer + " (" + alert + ")"
                                   : peer + " does not speak TLS as expected (" + alert + ")";
  } else if (alert == "unknown CA" || alert == "bad certificate" || alert == "unsupported certificate" ||
             alert == "certificate unknown" || alert == "decrypt error") {
    line = peer + " does not trust our certificate (" + alert + ")";
  } else if (alert == "certificate required" || alert == "handshake failure") {
    line = peer + " refused the TLS connection (" + alert + "): does it require a certificate we lack?";
  } else {
    line = peer + " refused the TLS connection (" + alert + ")";
  }
  t_verifyFailure.clear();
  t_refusalReported = true;
  reportTlsFailure(line);
}

std::string opensslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "not a usable PEM file";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "not a usable PEM file";
}

extern "C" int passwordFromUserData(char* buffer, int size, int, void* userData) {
  const auto* password = static_cast<const std::string*>(userData);
  const int n = static_cast<int>(std::min<std::size_t>(password->size(), static_cast<std::size_t>(size)));
  std::memcpy(buffer, password->data(), static_cast<std::size_t>(n));
  return n;
}

// The file's text, or false with `error` naming `key` and the system's reason.
bool readFile(const char* key, const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string(key) + " " + path + ": cannot read it (" + std::strerror(errno) + ")";
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

// What omniORB would find out only inside ORB_init, as one INITIALIZE without a reason.
Outcome checkTlsFiles(const TlsSettings& tls) {
  std::string caText, certKeyText, error;
  if (!readFile("orb.ssl.ca_file", tls.caFile, caText, error) ||
      !readFile("orb.ssl.cert_key_file", tls.certKeyFile, certKeyText, error)) {
    return Outcome::failure(error);
  }
  if (certKeyText.find("PRIVATE KEY-----") == std::string::npos) {
    return Outcome::failure("orb.ssl.cert_key_file " + tls.certKeyFile +
                            " holds no private key (a PEM file with the certificate, then its private key)");
  }
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_method()), &SSL_CTX_free);
  if (!ctx) {
    return Outcome::failure("cannot set up TLS: " + opensslReason());
  }
  if (SSL_CTX_load_verify_locations(ctx.get(), tls.caFile.c_str(), nullptr) != 1) {
    return Outcome::failure("orb.ssl.ca_file " + tls.caFile + ": " + opensslReason() +
                            " (a PEM file of CA certificates)");
  }
  SSL_CTX_set_default_passwd_cb(ctx.get(), passwordFromUserData);
  SSL_CTX_set_default_passwd_cb_userdata(ctx.get(), const_cast<std::string*>(&tls.password));
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), tls.certKeyFile.c_str()) != 1) {
    return Outcome::failure("orb.ssl.cert_key_file " + tls.certKeyFile + ": " + opensslReason() +
                            " (a PEM file with the certificate, then its private key)");
  }
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), tls.certKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    const std::string reason = opensslReason();
    return Outcome::failure(
        "orb.ssl.cert_key_file " + tls.certKeyFile +
        (reason.find("mismatch") != std::string::npos
             ? ": the private key does not belong to the certificate"
             : ": its private key does not open (" + reason + "); is orb.ssl.key_password right?"));
  }
  if (SSL_CTX_check_private_key(ctx.get()) != 1) {
    ERR_clear_error();
    return Outcome::failure("orb.ssl.cert_key_file " + tls.certKeyFile +
                            ": the private key does not belong to the certificate");
  }
  return Outcome::success();
}

}  // namespace

Outcome configureOrbTls(const Properties& config, TlsRefusalReport report) {
  TlsSettings tls;
  tls.caFile = config.getProperty("orb.ssl.ca_file");
  tls.certKeyFile = config.getProperty("orb.ssl.cert_key_file");
  tls.password = config.getProperty("orb.ssl.key_password");
  tls.report = report;
  OrbEndpoint endpoint;
  const bool tlsEndpoint = parseOrbEndpoint(config.getProperty("orb.endpoint"), endpoint) && endpoint.tls;
  if (tls.caFile.empty() && tls.certKeyFile.empty()) {
    if (!tlsEndpoint) return Outcome::success();
    return Outcome::failure("orb.endpoint " + config.getProperty("orb.endpoint") +
                            " needs orb.ssl.ca_file and orb.ssl.cert_key_file (the trusted CA, this "
                            "process's certificate and key)");
  }
  if (tls.caFile.empty() || tls.certKeyFile.empty()) {
    return Outcome::failure(
        "TLS needs both orb.ssl.ca_file and orb.ssl.cert_key_file (peers authenticate each other)");
  }
  const Outcome files = checkTlsFiles(tls);
  if (!files.ok) return files;

  g_tls = std::move(tls);
  sslContext::certificate_authority_file = g_tls.caFile.c_str();
  sslContext::key_file = g_tls.certKeyFile.c_str();
  sslContext::key_file_password = g_tls.password.c_str();
  sslContext::verify_mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  sslContext::verify_callback = onTlsVerify;
  sslContext::info_callback = onTlsInfo;
  return Outcome::success();
}

void tuneTlsAfterOrbInit() {
  if (!tlsConfigured() || sslContext::singleton == nullptr) return;
  SSL_CTX_set_options(sslContext::singleton->get_SSL_CTX(), SSL_OP_IGNORE_UNEXPECTED_EOF);
}

bool tlsConfigured() { return !g_tls.caFile.empty(); }

std::string takeTlsFailure() {
  TlsFailures& failures = tlsFailures();
  MutexLock lock(failures.mutex);
  std::string latest;
  latest.swap(failures.latest);
  return latest;
}

}  // namespace RTC
