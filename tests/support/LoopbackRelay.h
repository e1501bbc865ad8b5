#pragma once

// Forwards TCP connections from its own 127.0.0.1 port to a target port on 127.0.0.1.
//
// The ORB serves calls on a reference in its own process without GIOP. A reference that names the
// relay's port instead of the ORB's looks foreign to the ORB, so calls on it are marshalled, sent
// over loopback and unmarshalled like calls from a peer process.

#include <omniORB4/CORBA.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel_test {

class LoopbackRelay {
 public:
  // Listens at once; throws std::system_error if it cannot. A `receiveBufferBytes` above 0 fixes
  // the receive buffer of every accepted connection (the kernel grows it otherwise), so that a
  // client's writes fill the connection soon once the relay stops reading.
  explicit LoopbackRelay(std::uint16_t targetPort, int receiveBufferBytes = 0);
  // Stops the relay thread and closes every forwarded connection.
  ~LoopbackRelay();

  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // Octets forwarded so far in both directions; any thread.
  std::uint64_t octetsRelayed() const { return octets_.load(); }
  // Closes every forwarded connection and keeps listening, as a peer process replaced on the same
  // endpoint looks to a client that still holds a connection to the old one. Returns once they are
  // closed; false when the relay thread did not get to it within a few seconds.
  bool cutConnections();
  // Stops reading what clients send, for good, and keeps every connection open until its client
  // hangs up: the target looks like a process that is frozen. Takes effect in the relay's thread
  // shortly after.
  void stopReading();

 private:
  void run();

  std::uint16_t targetPort_;
  std::uint16_t port_ = 0;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::atomic<std::uint64_t> octets_{0};
  std::mutex cutMutex_;  // guards cuts_
  std::condition_variable cutDone_;
  std::uint64_t cuts_ = 0;
  std::thread thread_;  // last: starts once everything above is set
};

// The 127.0.0.1 port and object key of a reference to an object of this process.
struct Endpoint {
  std::uint16_t port = 0;
  std::string objectKey;
};
Endpoint endpointOf(CORBA::Object_ptr reference);

// A corbaloc URL that names `objectKey` at 127.0.0.1:`port`.
std::string corbalocThrough(std::uint16_t port, const std::string& objectKey);

// A new reference that reaches `direct` through `relay`: foreign to the ORB, so its calls travel
// over loopback (and honour call timeouts) like calls to another process.
CORBA::Object_ptr throughRelay(CORBA::Object_ptr direct, const LoopbackRelay& relay);

}  // namespace vantrel_test
