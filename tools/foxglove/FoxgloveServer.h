#pragma once

// The WebSocket end of `mwctl foxglove`: websocketpp's server on one thread of its own (the I/O
// thread), speaking the Foxglove WebSocket protocol v1 to a bounded number of clients. It owns the
// clients, their subscriptions and the channels advertised; everything the components are asked
// (parameters) goes to the main thread as a request, so no remote call ever runs on the I/O thread
// and a slow component never stalls a client.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::tools {

struct FoxgloveLimits {
  std::size_t clients = 8;
  std::size_t subscriptionsPerClient = 256;
  // Bytes waiting to be written to one client: past it, message data for that client is dropped
  // (counted); a client whose queue stays full for `stallMs` is disconnected.
  std::size_t queuedBytesPerClient = 4 * 1024 * 1024;
  int stallMs = 10000;
  std::size_t requestsQueued = 256;      // parameter requests waiting for the main thread, all clients
  std::size_t messageBytes = 64 * 1024;  // largest message a client may send
};

struct FoxgloveChannel {
  std::uint32_t id = 0;
  std::string topic;
  std::string encoding;
  std::string schemaName;
  std::string schema;
  std::string schemaEncoding;
};

struct FoxgloveSample {
  std::uint64_t receiveNs = 0;
  std::vector<std::uint8_t> payload;
};

// Topic -> the ids of its publishers (or subscribers): what the connection graph shows.
using FoxgloveGraphTopics = std::map<std::string, std::set<std::string>>;

// A client's message that the main thread answers (parameters), or "closed" when a client left.
struct FoxgloveRequest {
  std::uint64_t client = 0;
  std::string op;
  nlohmann::json message;
};

struct FoxgloveServerOptions {
  std::string name = "mwctl foxglove";
  std::vector<std::string> capabilities;
  std::vector<std::string> allowedOrigins;  // beyond the loopback ones; "*" allows every origin
  FoxgloveLimits limits;
  std::function<void()> wake;                   // called on the I/O thread when a request was queued
  std::function<void(const std::string&)> log;  // one line for standard error; I/O thread
};

// Owner: the main thread, which calls start() once and stop() (idempotent; the destructor stops).
// Every other method may be called from any thread; they hand their work to the I/O thread.
class FoxgloveServer {
 public:
  explicit FoxgloveServer(FoxgloveServerOptions options);
  ~FoxgloveServer();
  FoxgloveServer(const FoxgloveServer&) = delete;
  FoxgloveServer& operator=(const FoxgloveServer&) = delete;

  // Binds HOST:PORT (PORT 0: one the system picks) and starts the I/O thread; returns the port
  // bound. Throws std::runtime_error with one line when the address cannot be bound.
  int start(const std::string& host, int port);
  // Closes every client (going away), stops listening and joins the I/O thread, waiting a bounded
  // time for the close handshakes.
  void stop();

  void advertise(const std::vector<FoxgloveChannel>& channels);
  void unadvertise(const std::vector<std::uint32_t>& channelIds);
  // To each subscription of the channel; a client whose queue is full loses them (counted).
  void publish(std::uint32_t channelId, std::vector<FoxgloveSample> samples);
  void sendJson(std::uint64_t client, const nlohmann::json& message);
  // level: 0 info, 1 warning, 2 error.
  void sendStatus(std::uint64_t client, int level, const std::string& message);
  // The whole graph as it is now; graph subscribers get what changed.
  void setGraph(FoxgloveGraphTopics published, FoxgloveGraphTopics subscribed);

  std::vector<FoxgloveRequest> takeRequests();
  // Channels with at least one subscription: the main thread taps only these.
  std::set<std::uint32_t> subscribedChannels() const;
  bool graphWanted() const;

  struct Counters {
    std::uint64_t clientsServed = 0;
    std::uint64_t messagesSent = 0;
    std::uint64_t messagesLost = 0;    // to clients that did not read fast enough
    std::uint64_t clientsDropped = 0;  // for staying behind longer than stallMs
    std::uint64_t clientsRefused = 0;
  };
  Counters counters() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::tools
