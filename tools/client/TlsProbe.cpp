/*
 * Answers two separate questions about TLS. speaksTls() asks a live endpoint: it builds a
 * ClientHello in memory, sends it over a plain socket and judges the first six bytes of the
 * answer, without finishing a handshake. offersOnlyTls() makes no connection of its own and reads
 * the profiles inside an object reference. Both return false when they cannot tell, so false does
 * not prove that an endpoint is plain.
 */
#include "tools/client/TlsProbe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <omniORB4/IIOP.h>
#include <omniORB4/omniIOR.h>
#include <omniORB4/omniObjRef.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

namespace vantrel::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Closes its descriptor on whichever return path is taken; -1 means none is open. Do not copy it,
// or two objects would close the same descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped to 0 because poll() takes a negative timeout as wait forever.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on the descriptor until the deadline.
bool ready(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  // poll() also returns 1 for an error or hang-up alone, so the requested event itself is tested.
  return ::poll(&p, 1, remainingMs(deadline)) == 1 && (p.revents & events) != 0;
}

// Connects without blocking past the deadline.
bool connectBefore(Fd& socketFd, const std::string& host, const std::string& port,
                   Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  socketFd.fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socketFd.fd < 0) return false;
  if (::connect(socketFd.fd, found->ai_addr, found->ai_addrlen) == 0) return true;
  // On a non-blocking socket EINPROGRESS is the normal start of a connect; another error is final.
  if (errno != EINPROGRESS || !ready(socketFd.fd, POLLOUT, deadline)) return false;
  // Writable only says that the attempt has ended; SO_ERROR tells whether it succeeded.
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(socketFd.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// The ClientHello OpenSSL would send, taken from a memory pair instead of a socket.
std::vector<unsigned char> clientHello() {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!context) return {};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
  if (!ssl) return {};
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    // BIO_free() accepts null, so it does not matter which of the two is missing.
    BIO_free(in);
    BIO_free(out);
    return {};
  }
  SSL_set_bio(ssl.get(), in, out);  // the SSL owns both from here
  SSL_set_connect_state(ssl.get());
  SSL_do_handshake(ssl.get());  // wants to read the answer: the hello is in `out`
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  if (size <= 0 || data == nullptr) return {};
  // Copied out, because the bytes belong to the memory BIO, which is freed with the SSL on return.
  return std::vector<unsigned char>(data, data + size);
}

}  // namespace

bool speaksTls(const std::string& hostPort, int timeoutMs) {
  const auto colon = hostPort.rfind(':');
  // Splits at the last colon and wants text on both sides, so [::1]:2810 gives host [::1], whose
  // brackets come off below, and port 2810.
  if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size()) return false;
  std::string host = hostPort.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // One deadline shared by connecting, sending and receiving, not a fresh timeout for every step.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

  const std::vector<unsigned char> hello = clientHello();
  if (hello.empty()) return false;
  Fd socketFd;
  if (!connectBefore(socketFd, host, hostPort.substr(colon + 1), deadline)) return false;
  std::size_t sent = 0;
  while (sent < hello.size()) {
    if (!ready(socketFd.fd, POLLOUT, deadline)) return false;
    // May take part of the hello, hence the loop. MSG_NOSIGNAL turns a closed peer into an error
    // return instead of a SIGPIPE that could end the process.
    const ssize_t n = ::send(socketFd.fd, hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  // A handshake record (22) of TLS (major version 3) carrying a ServerHello (2).
  unsigned char header[6] = {};
  std::size_t got = 0;
  while (got < sizeof header) {
    if (!ready(socketFd.fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(socketFd.fd, header + got, sizeof header - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  // 22 3 3, two length bytes and 2 give true; a TLS alert (record type 21) or a plain GIOP reply,
  // starting with G (71), gives false.
  return header[0] == 22 && header[1] == 3 && header[5] == 2;
}

bool offersOnlyTls(CORBA::Object_ptr object) {
  if (CORBA::is_nil(object) || object->_PR_getobj() == nullptr) return false;
  bool tls = false;
  bool plain = false;
  try {
    omniIOR_var ior = object->_PR_getobj()->_getIOR();
    const IOP::TaggedProfileList& profiles = ior->iopProfiles();
    for (CORBA::ULong i = 0; i < profiles.length(); ++i) {
      if (profiles[i].tag != IOP::TAG_INTERNET_IOP) {
        plain = true;  // another transport's profile: leave the call to find out
        continue;
      }
      IIOP::ProfileBody body;
      IIOP::unmarshalProfile(profiles[i], body);
      // A TLS-only server publishes port 0 here and puts its real port in the TLS component, so a
      // non-zero port means a plain way in.
      if (body.address.port != 0) plain = true;
      for (CORBA::ULong c = 0; c < body.components.length(); ++c) {
        if (body.components[c].tag == IOP::TAG_SSL_SEC_TRANS) tls = true;
      }
    }
  } catch (const CORBA::Exception&) {
    // A profile that cannot be decoded proves nothing about TLS.
    return false;
  }
  // One plain profile is enough for false, even if others carry TLS.
  return tls && !plain;
}

}  // namespace vantrel::tools
