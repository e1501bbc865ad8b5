/*
 * Runs one thread that polls a wake pipe, a listening socket and both sockets of every link,
 * copying bytes between each accepted client and its own connection to the target. Other threads
 * steer it by writing one-byte commands to the pipe, so the list of links stays local to that
 * thread and needs no lock. cutConnections() also waits on a counter that the thread raises. The
 * free functions at the end turn an object reference into one whose calls go through the relay's
 * port.
 */
#include "support/LoopbackRelay.h"

#include "support/OrbEnvironment.h"

#include <omniORB4/omniIOR.h>
#include <omniORB4/omniInterceptors.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

namespace vantrel_test {
namespace {

// The byte on the wake pipe that asks the relay thread to cut its links; any other one stops it.
constexpr char kCut = 'c';
constexpr char kStopReading = 'r';

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads errno, so call it straight after the failed system call, before anything can overwrite it.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the test process. The sockets are blocking, so
// a receiver that does not read holds up the whole relay thread here.
bool sendAll(int fd, const char* data, ssize_t length) {
  while (length > 0) {
    const ssize_t sent = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    length -= sent;
  }
  return true;
}

}  // namespace

LoopbackRelay::LoopbackRelay(std::uint16_t targetPort, int receiveBufferBytes) : targetPort_(targetPort) {
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) fail("pipe2");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) fail("socket");
  // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it chose.
  sockaddr_in address = loopback(0);
  // Accepted connections inherit the listening socket's buffer size.
  if (receiveBufferBytes > 0 &&
      ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes) != 0) {
    fail("setsockopt");
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listenFd_, 16) != 0) fail("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("getsockname");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

bool LoopbackRelay::cutConnections() {
  std::unique_lock<std::mutex> lock(cutMutex_);
  // The lock is held from here until wait_for() releases it, so the relay thread cannot raise the
  // counter before the wait has begun. With cuts_ at 3, the wait ends once it reaches 4.
  const std::uint64_t before = cuts_;
  const char cut = kCut;
  if (::write(wakeFds_[1], &cut, 1) != 1) return false;
  return cutDone_.wait_for(lock, std::chrono::seconds(10), [&] { return cuts_ > before; });
}

void LoopbackRelay::stopReading() {
  const char command = kStopReading;
  (void)!::write(wakeFds_[1], &command, 1);
}

LoopbackRelay::~LoopbackRelay() {
  const char stop = 0;
  (void)!::write(wakeFds_[1], &stop, 1);
  // Joined before the descriptors are closed, because the thread still polls them until it has
  // read the stop byte.
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

void LoopbackRelay::run() {
  std::vector<std::pair<int, int>> links;  // accepted side, target side
  std::vector<char> buffer(64 * 1024);
  auto closeLink = [&links](std::size_t index) {
    ::close(links[index].first);
    ::close(links[index].second);
    links.erase(links.begin() + static_cast<std::ptrdiff_t>(index));
  };

  bool reading = true;
  for (;;) {
    // Rebuilt each round because links come and go. Link i sits at 2 + 2i (client) and 3 + 2i
    // (target), so link 1 uses entries 4 and 5.
    std::vector<pollfd> fds = {{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (const auto& link : links) {
      fds.push_back({link.first, static_cast<short>(reading ? POLLIN : 0), 0});
      fds.push_back({link.second, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      char command = 0;
      if (::read(wakeFds_[0], &command, 1) != 1) break;
      if (command == kStopReading) {
        reading = false;
        // Polls again instead of going on: these results were taken while POLLIN was still
        // requested, and with `reading` now false a client that merely has data would be taken for
        // a hang-up and closed.
        continue;
      }
      if (command != kCut) break;
      while (!links.empty()) closeLink(links.size() - 1);
      // Counted only after the links are closed, so a caller that wakes finds them gone.
      std::lock_guard<std::mutex> lock(cutMutex_);
      ++cuts_;
      cutDone_.notify_all();
      continue;
    }

    // Walk the links backwards so that closing one does not shift those still to be served.
    for (std::size_t i = links.size(); i-- > 0;) {
      const pollfd& fromClient = fds[2 + 2 * i];
      const pollfd& fromTarget = fds[3 + 2 * i];
      bool open = true;
      for (const pollfd* ready : {&fromClient, &fromTarget}) {
        if (!open || ready->revents == 0) continue;
        if (ready == &fromClient && !reading) {
          // Polled for nothing: only a hang-up or an error reports here, and would report again at
          // once, so the link goes.
          open = false;
          continue;
        }
        const int to = ready == &fromClient ? links[i].second : links[i].first;
        const ssize_t got = ::recv(ready->fd, buffer.data(), buffer.size(), 0);
        // End of stream on either side (got == 0) drops the whole link; half-closed connections
        // are not kept.
        if (got <= 0 || !sendAll(to, buffer.data(), got)) {
          open = false;
        } else {
          octets_ += static_cast<std::uint64_t>(got);
        }
      }
      if (!open) closeLink(i);
    }

    // Accepting comes after serving the links, since a new link has no entries in this round's
    // fds.
    if (fds[1].revents & POLLIN) {
      const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address = loopback(targetPort_);
      if (target < 0 || ::connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        if (target >= 0) ::close(target);
        continue;
      }
      links.emplace_back(client, target);
    }
  }
  while (!links.empty()) closeLink(links.size() - 1);
}

Endpoint endpointOf(CORBA::Object_ptr reference) {
  Endpoint endpoint;
  omniIOR* ior = reference->_PR_getobj()->_getIOR();
  const IOP::TaggedProfileList& profiles = ior->iopProfiles();
  for (CORBA::ULong i = 0; i < profiles.length(); ++i) {
    // Only the first IIOP profile is used; without one, the port stays 0 and the key empty.
    if (profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
    IIOP::ProfileBody body;
    IIOP::unmarshalProfile(profiles[i], body);
    endpoint.port = body.address.port;
    endpoint.objectKey.assign(reinterpret_cast<const char*>(body.object_key.get_buffer()),
                              body.object_key.length());
    break;
  }
  ior->release();
  return endpoint;
}

std::string corbalocThrough(std::uint16_t port, const std::string& objectKey) {
  std::string url = "corbaloc::127.0.0.1:" + std::to_string(port) + "/";
  // Object keys are binary, so every octet is escaped: "A" followed by a zero octet gives
  // "%41%00". Reading them as unsigned char keeps octets above 0x7f from being sign-extended into
  // more than two hex digits.
  for (unsigned char octet : objectKey) {
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02x", octet);
    url += escaped;
  }
  return url;
}

CORBA::Object_ptr throughRelay(CORBA::Object_ptr direct, const LoopbackRelay& relay) {
  const std::string url = corbalocThrough(relay.port(), endpointOf(direct).objectKey);
  return OrbEnvironment::orb()->string_to_object(url.c_str());
}

}  // namespace vantrel_test
