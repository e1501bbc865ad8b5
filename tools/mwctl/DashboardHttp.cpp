#include "tools/mwctl/DashboardHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vantrel::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Waits in steps this long, so that a stopping server ends its workers promptly.
constexpr auto kPollStep = std::chrono::milliseconds(200);

// The pre-routing check runs on the connection's worker, inside process_request: it tells the
// connection loop of that worker that the rest of the stream (an unread body) must not be parsed
// as a next request.
thread_local bool tCloseAfterResponse = false;

// Set in the listening thread around a connection it sheds: that connection is closed unread.
thread_local bool tShed = false;

// httplib's pool, counting the connections that wait for a worker: an idle keep-alive connection
// gives its worker up as soon as one does. A connection beyond `maxWaiting` is handled at once in
// the listening thread, as shed: closed without a read.
class CountingPool final : public httplib::TaskQueue {
 public:
  CountingPool(std::size_t workers, std::size_t maxWaiting, std::atomic<int>& waiting)
      : pool_(workers), maxWaiting_(static_cast<int>(maxWaiting)), waiting_(waiting) {}
  void enqueue(std::function<void()> fn) override {
    if (waiting_ >= maxWaiting_) {
      tShed = true;
      fn();
      tShed = false;
      return;
    }
    ++waiting_;
    pool_.enqueue([this, fn = std::move(fn)] {
      --waiting_;
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  const int maxWaiting_;
  std::atomic<int>& waiting_;
};

std::string addressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

// One connection's socket as httplib reads and writes it: buffered reads that end at the request's
// deadline or its byte budget, writes that end when the peer stops reading for the write timeout.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(socket_t sock, std::chrono::milliseconds writeTimeout, const std::atomic<socket_t>& listener)
      : sock_(sock), writeTimeout_(writeTimeout), listener_(listener) {}

  void startRequest(Clock::time_point deadline, std::size_t budget) {
    deadline_ = deadline;
    budget_ = budget;
  }
  // A read ended at the deadline, the budget or an error: httplib may still have answered 400, but
  // what follows on the stream is not a request.
  bool broken() const { return broken_; }

  // True when the next request has begun to arrive before `until`; false at the deadline, at EOF,
  // when `giveUp` says so or when the server stops.
  template <typename GiveUp>
  bool awaitRequest(Clock::time_point until, GiveUp giveUp) {
    if (begin_ < end_) return true;
    while (listener_ != INVALID_SOCKET && !giveUp()) {
      const auto now = Clock::now();
      if (now >= until) return false;
      const int r = wait(POLLIN, std::min<Clock::duration>(until - now, kPollStep));
      if (r < 0) return false;
      if (r > 0) return true;
    }
    return false;
  }

  bool is_readable() const override { return begin_ < end_ || waitUntil(POLLIN, deadline_) > 0; }
  bool is_writable() const override { return waitUntil(POLLOUT, Clock::now() + writeTimeout_) > 0; }

  ssize_t read(char* ptr, std::size_t size) override {
    if (begin_ == end_) {
      if (budget_ == 0 || waitUntil(POLLIN, deadline_) <= 0) {
        broken_ = true;
        return -1;
      }
      const ssize_t n = ::recv(sock_, buffer_, std::min(sizeof buffer_, budget_), 0);
      if (n <= 0) {
        broken_ = true;
        return n;
      }
      budget_ -= static_cast<std::size_t>(n);
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    ip = addressText(address);
    port = portOf(address);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    ip = addressText(address);
    port = portOf(address);
  }
  socket_t socket() const override { return sock_; }

 private:
  // > 0 ready, 0 deadline passed or server stopping, < 0 error.
  int waitUntil(short events, Clock::time_point until) const {
    while (listener_ != INVALID_SOCKET) {
      const auto now = Clock::now();
      if (now >= until) return 0;
      const int r = wait(events, std::min<Clock::duration>(until - now, kPollStep));
      if (r != 0) return r;
    }
    return 0;
  }
  int wait(short events, Clock::duration timeout) const {
    pollfd fd{sock_, events, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    int r;
    do {
      r = ::poll(&fd, 1, static_cast<int>(std::max<long long>(ms, 1)));
    } while (r < 0 && errno == EINTR);
    if (r > 0 && (fd.revents & (POLLERR | POLLNVAL)) != 0) return -1;
    return r;
  }

  const socket_t sock_;
  const std::chrono::milliseconds writeTimeout_;
  const std::atomic<socket_t>& listener_;
  Clock::time_point deadline_ = Clock::now();
  std::size_t budget_ = 0;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool broken_ = false;
};

bool isWildcard(const std::string& host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

bool isAddressLiteral(const std::string& name) {
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, name.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, name.c_str(), address) == 1;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void refuse(httplib::Response& res, int status, const std::string& text) {
  tCloseAfterResponse = true;
  res.status = status;
  res.set_header("Connection", "close");
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

bool isLoopbackName(const std::string& host) {
  return host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost";
}

BoundedHttpServer::BoundedHttpServer(HttpLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new CountingPool(limits_.workers, limits_.waitingConnections, waiting_); };
  // SO_REUSEADDR only: a restart binds past TIME_WAIT, a second listener is refused.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Refused before httplib reads (and would inflate) a body.
    if (req.method != "GET" && req.method != "HEAD") {
      refuse(res, 405, "the dashboard answers GET only");
      return HandlerResponse::Handled;
    }
    if (req.get_header_value_count("Host") != 1 || !hostServed(req.get_header_value("Host"))) {
      refuse(res, 421, "this dashboard answers only at " + url() + ": open that address");
      return HandlerResponse::Handled;
    }
    const std::string length = req.get_header_value("Content-Length");
    if (req.has_header("Transfer-Encoding") || req.has_header("Content-Encoding") ||
        (!length.empty() && length != "0")) {
      refuse(res, 413, "the dashboard takes no request body: send the GET without one");
      return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
  });
  set_payload_max_length(0);
}

int BoundedHttpServer::bind(const std::string& host, int port) {
  const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  if (bound > 0) {
    // httplib listens with a backlog of 5: a burst of connections would have its SYNs dropped and
    // retried a second later. Listening again on Linux only widens the queue.
    ::listen(svr_sock_, SOMAXCONN);
    host_ = host;
    port_ = bound;
  }
  return bound > 0 ? bound : -1;
}

std::string BoundedHttpServer::url() const {
  return "http://" + (host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]") + ":" +
         std::to_string(port_) + "/";
}

// Host: NAME[:PORT] or [V6][:PORT]; the port, when given, must be the bound one.
bool BoundedHttpServer::hostServed(const std::string& value) const {
  std::string name;
  std::string port;
  if (!value.empty() && value.front() == '[') {
    const auto close = value.find(']');
    if (close == std::string::npos) return false;
    name = value.substr(1, close - 1);
    const std::string rest = value.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const auto colon = value.find(':');
    name = value.substr(0, colon);
    if (colon != std::string::npos) port = value.substr(colon + 1);
  }
  if (port.empty() ? port_ != 80 : port != std::to_string(port_)) return false;
  name = lower(name);
  if (name == lower(host_)) return true;
  if (isLoopbackName(host_) && name == "localhost") return true;
  // Listening everywhere: any of this machine's addresses by number; a name could be anyone's.
  return isWildcard(host_) && (isAddressLiteral(name) || name == "localhost");
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  if (tShed) {
    ::close(sock);
    return false;
  }
  BoundedStream stream(sock, limits_.write, svr_sock_);
  bool ok = false;
  for (std::size_t n = 0; n < limits_.requestsPerConnection && svr_sock_ != INVALID_SOCKET; ++n) {
    if (n > 0 && !stream.awaitRequest(Clock::now() + limits_.idle, [this] { return waiting_ > 0; })) break;
    stream.startRequest(Clock::now() + limits_.requestRead, limits_.requestBytes);
    tCloseAfterResponse = false;
    bool closed = false;
    ok = process_request(stream, n + 1 == limits_.requestsPerConnection, closed, nullptr);
    if (!ok || closed || tCloseAfterResponse || stream.broken()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace vantrel::tools
