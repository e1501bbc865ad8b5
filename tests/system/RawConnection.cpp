/*
 * Opens a plain stream socket to the hub and reports whether the hub hangs up on it. The
 * constructor tries the connection once, and a failure shows in connected_ instead of an
 * exception; the later calls check that flag before they touch the socket. The descriptor belongs
 * to the object until its destructor.
 */
#include "system/RawConnection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vantrel_test {

RawConnection::RawConnection(const RawAddress& to)
    : fd_(::socket(to.unixPath.empty() ? AF_INET : AF_UNIX, SOCK_STREAM, 0)) {
  if (fd_ < 0) return;
  if (to.unixPath.empty()) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(to.port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  } else {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating null as well. One that is too long leaves connected_
    // false, and the destructor still closes the descriptor.
    if (to.unixPath.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, to.unixPath.c_str(), to.unixPath.size() + 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void RawConnection::send(const std::string& bytes) {
  if (connected_ && !bytes.empty()) (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

bool RawConnection::closedWithin(std::chrono::milliseconds timeout) {
  if (!connected_) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Clamped to 0 because a negative timeout makes poll() wait without limit.
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
    // Received bytes are not the end of the connection, so the loop goes on with the time left; 0
    // (end of stream) or an error such as a reset counts as closed.
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

void sendAndClose(const RawAddress& to, const std::vector<std::string>& frames) {
  RawConnection connection(to);
  std::string all;
  for (const auto& f : frames) all += f;
  connection.send(all);
}

}  // namespace vantrel_test
