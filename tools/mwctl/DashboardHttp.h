#pragma once

// The dashboard's HTTP server: cpp-httplib's request handling inside connections of our own, so that
// no client holds a worker for longer than it takes to send one small request, and so that only the
// names of the listening address are answered (a page elsewhere that rebinds its own name to this
// address gets nothing).

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace vantrel::tools {

struct HttpLimits {
  std::size_t workers = 32;                     // more than any machine's cores: a slow client costs one
  std::chrono::milliseconds requestRead{5000};  // the whole request line and headers
  std::chrono::milliseconds idle{5000};         // between requests, while nobody else waits
  std::chrono::milliseconds write{5000};        // each write; a client that stops reading is dropped
  std::size_t requestBytes = 32 * 1024;         // request line and headers; bodies are refused
  std::size_t requestsPerConnection = 100;
  // Accepted connections waiting for a worker; beyond, a new one is closed at once, so a flood of
  // connections costs a bounded number of descriptors.
  std::size_t waitingConnections = 256;
};

// Serves GET and HEAD only, without a request body, for Host values that name the bound address
// (and `localhost` when that is loopback). Handlers are added with Get() before bind().
// A loopback address (127.x, ::1) or "localhost".
bool isLoopbackName(const std::string& host);

class BoundedHttpServer : public httplib::Server {
 public:
  explicit BoundedHttpServer(HttpLimits limits = {});

  // Binds HOST:PORT (PORT 0: one the system picks) without SO_REUSEPORT, so that a port another
  // server listens on is refused rather than shared; returns the port bound, or -1.
  int bind(const std::string& host, int port);
  // http://HOST:PORT/ with the port bound.
  std::string url() const;

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool hostServed(const std::string& value) const;

  const HttpLimits limits_;
  std::atomic<int> waiting_{0};  // connections accepted that no worker has taken yet
  // Written by bind() before the listening thread starts, read only by the workers.
  std::string host_;
  int port_ = -1;
};

}  // namespace vantrel::tools
