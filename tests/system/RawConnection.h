#pragma once

// A connection of the test's own to a hub's listening endpoint, loopback TCP or its Unix-domain
// socket, for sending bytes that no ORB would: the bad-input tests' way in below the ORB.

#include <chrono>
#include <string>
#include <vector>

namespace vantrel_test {

// Where a RawConnection goes: a TCP port on 127.0.0.1, or the path of a Unix-domain socket.
struct RawAddress {
  int port = 0;
  std::string unixPath;  // used when not empty

  static RawAddress tcp(int port) { return {port, {}}; }
  static RawAddress unixSocket(std::string path) { return {0, std::move(path)}; }
};

class RawConnection {
 public:
  explicit RawConnection(const RawAddress& to);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // A hub that already closed makes this fail quietly; closedWithin() tells that apart.
  void send(const std::string& bytes);
  // Whether the hub closes the connection within `timeout`; what it sends before is read and dropped.
  bool closedWithin(std::chrono::milliseconds timeout);

 private:
  int fd_;
  bool connected_ = false;
};

// Sends the frames in one write and closes at once, without reading: the frames arrive together, as
// a pipelining peer sends them, and the replies pile up unread on a closed socket.
void sendAndClose(const RawAddress& to, const std::vector<std::string>& frames);

}  // namespace vantrel_test
