/*
 * Serves channels, samples and the connection graph to WebSocket clients from a single I/O thread.
 * The public methods mostly post their work to that thread's asio loop, which alone touches the
 * clients, subscriptions and channels, so these need no lock. Results travel back through small
 * locked copies: the request queue, the set of subscribed channels and the counters. A connection
 * passes validate, then onOpen, then onMessage for each message, and ends in onGone. Sample data
 * is dropped for a client whose send queue is full, and a one-second timer reports the losses and
 * closes clients that stay behind.
 */
#include "tools/foxglove/FoxgloveServer.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "middleware/base/Mutex.h"
#include "tools/foxglove/FoxgloveOrigin.h"

namespace vantrel::tools {
namespace {

using WsServer = websocketpp::server<websocketpp::config::asio>;
using Clock = std::chrono::steady_clock;

constexpr const char* kSubprotocol = "foxglove.websocket.v1";
constexpr std::uint8_t kMessageData = 0x01;
// What the kernel may hold for a client beyond our own queue: small, so that the queue bound is
// what decides how far a client may fall behind.
constexpr int kSocketSendBuffer = 64 * 1024;
constexpr auto kStopWait = std::chrono::seconds(3);

// Appends the low bytes of value, least significant first, whatever the host's byte order: 0x0102
// in 4 bytes becomes 02 01 00 00.
void putLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The binary frame is 1 byte of opcode, 4 of subscription id and 8 of receive time, then the
// payload, hence the 13 here and in publish(). Subscription 7 starts 01 07 00 00 00. The id is the
// client's own subscription id, not the channel id, so a frame is built for each subscription.
std::string dataFrame(std::uint32_t subscription, const FoxgloveSample& sample) {
  std::string frame;
  frame.reserve(13 + sample.payload.size());
  frame.push_back(static_cast<char>(kMessageData));
  putLe(frame, subscription, 4);
  putLe(frame, sample.receiveNs, 8);
  frame.append(reinterpret_cast<const char*>(sample.payload.data()), sample.payload.size());
  return frame;
}

nlohmann::json channelJson(const FoxgloveChannel& c) {
  return {{"id", c.id},
          {"topic", c.topic},
          {"encoding", c.encoding},
          {"schemaName", c.schemaName},
          {"schema", c.schema},
          {"schemaEncoding", c.schemaEncoding}};
}

// With before null the whole map is listed; otherwise just the topics that are new or whose id set
// differs. A changed topic carries its full new set, not the difference: {a} growing to {a, b} is
// sent as [a, b].
nlohmann::json topicsJson(const FoxgloveGraphTopics& topics, const char* idsField,
                          const FoxgloveGraphTopics* before) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, ids] : topics) {
    if (before != nullptr) {
      const auto old = before->find(name);
      if (old != before->end() && old->second == ids) continue;
    }
    list.push_back({{"name", name}, {idsField, ids}});
  }
  return list;
}

}  // namespace

// The state and handlers behind the public class. Once start() has launched the thread, the
// methods under the I/O thread heading run on that thread only, either as websocketpp handlers or
// through post(). Calling one directly from another thread would race on clients_ and channels_.
class FoxgloveServer::Impl {
 public:
  explicit Impl(FoxgloveServerOptions options) : options_(std::move(options)), timer_(io_) {
    // websocketpp's own logging is silenced; the lines worth telling go through options_.log.
    server_.clear_access_channels(websocketpp::log::alevel::all);
    server_.clear_error_channels(websocketpp::log::elevel::all);
    server_.init_asio(&io_);
    server_.set_reuse_addr(true);  // past TIME_WAIT only; Linux refuses a second listener anyway
    server_.set_listen_backlog(64);
    server_.set_max_message_size(options_.limits.messageBytes);
    // Both timeouts are in milliseconds. The close timeout of 1 s is shorter than kStopWait, so
    // that stop() normally sees unanswered closes expire before its own wait ends.
    server_.set_open_handshake_timeout(5000);
    server_.set_close_handshake_timeout(1000);
    // Once accepted (the socket is not open before): a fixed send buffer turns off the kernel's
    // growing it to megabytes, so that our queue is what a client that stops reading fills.
    server_.set_tcp_post_init_handler([this](websocketpp::connection_hdl hdl) {
      std::error_code ec;
      auto con = server_.get_con_from_hdl(hdl, ec);
      if (ec) return;
      // Small frames go out at once instead of being held back to be merged. A failure of either
      // option is ignored: the connection still works, only less well tuned.
      con->get_raw_socket().set_option(asio::ip::tcp::no_delay(true), ec);
      con->get_raw_socket().set_option(asio::socket_base::send_buffer_size(kSocketSendBuffer), ec);
    });
    server_.set_validate_handler([this](websocketpp::connection_hdl hdl) { return validate(hdl); });
    server_.set_open_handler([this](websocketpp::connection_hdl hdl) { onOpen(hdl); });
    server_.set_close_handler([this](websocketpp::connection_hdl hdl) { onGone(hdl); });
    server_.set_fail_handler([this](websocketpp::connection_hdl hdl) { onGone(hdl); });
    server_.set_message_handler(
        [this](websocketpp::connection_hdl hdl, WsServer::message_ptr message) { onMessage(hdl, message); });
  }

  int start(const std::string& host, int port) {
    std::error_code ec;
    // make_address parses literals and resolves nothing, so a name such as localhost ends in the
    // exception below.
    const auto address = asio::ip::make_address(host, ec);
    if (ec) throw std::runtime_error("cannot listen on " + host + ": not an IP address");
    server_.listen(asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port)), ec);
    if (!ec) server_.start_accept(ec);
    if (ec) {
      throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                               ": the port is in use or not this machine's address (" + ec.message() +
                               "); choose another with --listen HOST:PORT");
    }
    // Port 0 lets the system choose, so the real port is read back from the socket. host_ and
    // port_ must be set before the thread starts, since validate() reads them there without a
    // lock.
    const auto local = server_.get_local_endpoint(ec);
    host_ = host;
    port_ = ec ? port : local.port();
    armTimer();
    // run() returns when the loop has no work left, or after io_.stop(). Until then the pending
    // accept and the timer keep it busy. ioDone_ then tells stop(), which needs a wait with a time
    // limit that join() does not offer.
    thread_ = std::thread([this] {
      io_.run();
      ioDone_.set_value();
    });
    return port_;
  }

  void stop() {
    // The thread is not joinable when start() was never called or threw, or after an earlier
    // stop(). This check also keeps get_future() below to a single call, as a second one would
    // throw.
    if (!thread_.joinable()) return;
    // The shutdown runs on the I/O thread because it touches that thread's state. stopping_ comes
    // first, so that validate() refuses newcomers and the timer does not rearm. With the listener,
    // the timer and the connections gone, io_.run() runs out of work and returns.
    post([this] {
      stopping_ = true;
      std::error_code ignored;
      server_.stop_listening(ignored);
      timer_.cancel();
      for (auto& [id, client] : clients_)
        closeClient(client, websocketpp::close::status::going_away, "server stopping");
    });
    // A client that never answers the close handshake is cut after its timeout; past our own wait
    // the remaining sockets are abandoned with the I/O loop.
    if (ioDone_.get_future().wait_for(kStopWait) != std::future_status::ready) io_.stop();
    thread_.join();
  }

  // Work runs in the order it was posted from one thread, so an advertise() followed by a
  // publish() stays in that order. Work posted before start() waits in io_ until the thread runs.
  void post(std::function<void()> work) { asio::post(io_, std::move(work)); }

  // ---- I/O thread ------------------------------------------------------------------------------

  struct Client {
    std::uint64_t id = 0;
    websocketpp::connection_hdl hdl;
    std::string peer;
    // Several ids may name the same channel; each then gets its own copy of every frame sent.
    std::map<std::uint32_t, std::uint32_t> subscriptions;  // subscription id -> channel id
    bool graph = false;
    // Total over the connection; the timer reports the difference to lostReported and then catches
    // up. With lost at 120 and lostReported at 100, the log says 20 messages, 120 in all.
    std::uint64_t lost = 0;
    std::uint64_t lostReported = 0;
    Clock::time_point behindSince{};  // when its queue first turned away data, while it stays full
    // Set once by closeClient(). The entry stays in clients_ until onGone(), and meanwhile
    // publish() and sendText() skip it.
    bool closing = false;
  };

  // Runs before the WebSocket handshake is answered, so a refusal is still a plain HTTP status
  // with one line of text. The Host and Origin checks come before the capacity check, so a page
  // that may not connect learns nothing about how many clients there are.
  bool validate(websocketpp::connection_hdl hdl) {
    std::error_code ec;
    auto con = server_.get_con_from_hdl(hdl, ec);
    if (ec) return false;
    // Returns false in every case, so that a caller can both refuse and leave with one return
    // statement.
    auto refuse = [&](websocketpp::http::status_code::value status, const std::string& why) {
      con->set_status(status);
      con->set_body(why + "\n");
      RTC::MutexLock lock(countersMutex_);
      ++counters_.clientsRefused;
      return false;
    };
    if (stopping_) return refuse(websocketpp::http::status_code::service_unavailable, "server stopping");
    if (!hostServed(con->get_request_header("Host"), host_, port_)) {
      return refuse(
          websocketpp::http::status_code::forbidden,
          "this server answers only at ws://" + hostText(host_) + ":" + std::to_string(port_) + "/");
    }
    const std::string origin = con->get_origin();
    if (!originAllowed(origin, options_.allowedOrigins)) {
      return refuse(
          websocketpp::http::status_code::forbidden,
          "origin " + origin + " is not allowed: start mwctl foxglove with --allow-origin " + origin);
    }
    const auto& offered = con->get_requested_subprotocols();
    if (std::find(offered.begin(), offered.end(), kSubprotocol) == offered.end()) {
      return refuse(websocketpp::http::status_code::bad_request,
                    std::string("offer the subprotocol ") + kSubprotocol);
    }
    // Handshakes in progress count too; otherwise several arriving together could all pass before
    // the first one opened. With a limit of 8, 6 open and 2 opening, the next is refused.
    if (clients_.size() + opening_.size() >= options_.limits.clients) {
      return refuse(websocketpp::http::status_code::service_unavailable,
                    "too many clients (" + std::to_string(options_.limits.clients) + "): close one first");
    }
    con->select_subprotocol(kSubprotocol, ec);
    if (ec) return false;
    // Inserted last, so a request turned away above never takes a place. onOpen() or onGone()
    // removes it again.
    opening_.insert(hdl);
    return true;
  }

  void onOpen(websocketpp::connection_hdl hdl) {
    opening_.erase(hdl);
    std::error_code ec;
    auto con = server_.get_con_from_hdl(hdl, ec);
    if (ec) return;
    Client client;
    client.id = ++lastClient_;
    client.hdl = hdl;
    client.peer = con->get_remote_endpoint();
    ids_[hdl] = client.id;
    // The reference stays valid while other clients come and go, because std::map does not move
    // its nodes. ids_ was filled just above, and the two maps must keep the same set of clients.
    auto& added = clients_.emplace(client.id, std::move(client)).first->second;
    {
      RTC::MutexLock lock(countersMutex_);
      ++counters_.clientsServed;
    }
    sendText(added, nlohmann::json{{"op", "serverInfo"},
                                   {"name", options_.name},
                                   {"capabilities", options_.capabilities},
                                   {"supportedEncodings", nlohmann::json::array()},
                                   {"metadata", nlohmann::json::object()},
                                   {"sessionId", sessionId_}});
    // A newcomer is told all channels at once; later changes reach it through advertise() and
    // unadvertise().
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, channel] : channels_) list.push_back(channelJson(channel));
    sendText(added, {{"op", "advertise"}, {"channels", list}});
  }

  // Serves both the close and the fail handler. A connection found in ids_ had opened and gets the
  // full cleanup; any other only gives back its place in opening_.
  void onGone(websocketpp::connection_hdl hdl) {
    const auto it = ids_.find(hdl);
    if (it == ids_.end()) {
      opening_.erase(hdl);  // failed during its handshake
      return;
    }
    const std::uint64_t id = it->second;
    ids_.erase(it);
    clients_.erase(id);
    // The snapshot is renewed before the request is queued, so the main thread, once woken by
    // "closed", no longer sees channels that only this client wanted.
    publishSubscribed();
    queueRequest({id, "closed", nullptr});
  }

  void onMessage(websocketpp::connection_hdl hdl, WsServer::message_ptr message) {
    const auto it = ids_.find(hdl);
    // A message can be looked up only while its connection is in ids_; the at() below relies on
    // clients_ holding the same id.
    if (it == ids_.end()) return;
    Client& client = clients_.at(it->second);
    if (message->get_opcode() != websocketpp::frame::opcode::text) {
      sendStatus(client, 2, "this server takes no client publishing: binary messages are ignored");
      return;
    }
    // With exceptions turned off, malformed text yields a discarded value instead of throwing out
    // of the I/O loop.
    const auto doc = nlohmann::json::parse(message->get_payload(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("op") || !doc["op"].is_string()) {
      sendStatus(client, 2, "not a JSON object with an \"op\": ignored");
      return;
    }
    const std::string op = doc["op"].get<std::string>();
    if (op == "subscribe") {
      subscribe(client, doc);
    } else if (op == "unsubscribe") {
      unsubscribe(client, doc);
    } else if (op == "subscribeConnectionGraph") {
      client.graph = true;
      publishSubscribed();
      // A null before means the client has seen nothing yet, so it gets the whole graph;
      // setGraph() then sends it changes only.
      sendGraph(client, nullptr);
    } else if (op == "unsubscribeConnectionGraph") {
      client.graph = false;
      publishSubscribed();
    } else if (op == "getParameters" || op == "setParameters" || op == "subscribeParameterUpdates" ||
               op == "unsubscribeParameterUpdates") {
      // Parameter operations are not answered here but passed on with the client id, and the
      // answer returns through sendJson(). When the queue is full the client is told, since no
      // answer would ever come.
      if (!queueRequest({client.id, op, doc})) {
        sendStatus(client, 2, op + " refused: too many parameter requests are waiting; send it again later");
      }
    } else {
      sendStatus(client, 2, "operation \"" + op + "\" is not supported by this server");
    }
  }

  // Entries are handled one by one: a bad one is reported and skipped, and the others still take
  // effect. If two entries share an id, the first wins and the second is refused as in use.
  void subscribe(Client& client, const nlohmann::json& doc) {
    if (!doc.contains("subscriptions") || !doc["subscriptions"].is_array()) {
      sendStatus(client, 2, "subscribe: \"subscriptions\" must be an array of {id, channelId}");
      return;
    }
    for (const auto& s : doc["subscriptions"]) {
      // is_number_unsigned() turns away -1 and 1.5 as well as text, so the get() calls below meet
      // only non-negative integers.
      if (!s.is_object() || !s.contains("id") || !s.contains("channelId") || !s["id"].is_number_unsigned() ||
          !s["channelId"].is_number_unsigned()) {
        sendStatus(client, 2, "subscribe: each subscription needs a numeric id and channelId");
        continue;
      }
      const auto id = s["id"].get<std::uint32_t>();
      const auto channel = s["channelId"].get<std::uint32_t>();
      if (channels_.count(channel) == 0) {
        sendStatus(client, 2, "subscribe: no channel " + std::to_string(channel) + " is advertised");
      } else if (client.subscriptions.count(id) != 0) {
        sendStatus(client, 2, "subscribe: subscription id " + std::to_string(id) + " is in use");
      } else if (client.subscriptions.size() >= options_.limits.subscriptionsPerClient) {
        sendStatus(client, 2,
                   "subscribe: at most " + std::to_string(options_.limits.subscriptionsPerClient) +
                       " subscriptions per client; unsubscribe one first");
      } else {
        client.subscriptions[id] = channel;
      }
    }
    publishSubscribed();
  }

  void unsubscribe(Client& client, const nlohmann::json& doc) {
    if (!doc.contains("subscriptionIds") || !doc["subscriptionIds"].is_array()) {
      sendStatus(client, 2, "unsubscribe: \"subscriptionIds\" must be an array");
      return;
    }
    for (const auto& id : doc["subscriptionIds"]) {
      // Ids that are unknown or not unsigned numbers are passed over without a status.
      if (id.is_number_unsigned()) client.subscriptions.erase(id.get<std::uint32_t>());
    }
    publishSubscribed();
  }

  // Stores the channels even when no client is connected, as onOpen() sends them from channels_.
  // An id already present is overwritten and advertised again.
  void advertise(const std::vector<FoxgloveChannel>& channels) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : channels) {
      channels_[c.id] = c;
      list.push_back(channelJson(c));
    }
    if (list.empty()) return;
    const nlohmann::json doc = {{"op", "advertise"}, {"channels", list}};
    for (auto& [id, client] : clients_) sendText(client, doc);
  }

  void unadvertise(const std::vector<std::uint32_t>& ids) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto id : ids) {
      // Only ids that were really advertised are announced as gone; when none was, clients hear
      // nothing.
      if (channels_.erase(id) != 0) list.push_back(id);
    }
    if (list.empty()) return;
    for (auto& [cid, client] : clients_) {
      // Subscriptions of a removed channel go with it. Otherwise the id would stay in use, count
      // against the client's limit and keep the channel in the snapshot.
      for (auto it = client.subscriptions.begin(); it != client.subscriptions.end();) {
        it = std::find(ids.begin(), ids.end(), it->second) != ids.end() ? client.subscriptions.erase(it)
                                                                        : std::next(it);
      }
      sendText(client, {{"op", "unadvertise"}, {"channelIds", list}});
    }
    publishSubscribed();
  }

  // Runs through every subscription of the channel, so sent and lost count frames, not samples: 3
  // samples to 2 subscriptions add up to 6. The totals are gathered locally, so countersMutex_ is
  // taken once per call and not held while sending.
  void publish(std::uint32_t channel, const std::vector<FoxgloveSample>& samples) {
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;
    for (auto& [cid, client] : clients_) {
      if (client.closing) continue;
      for (const auto& [subscription, subscribed] : client.subscriptions) {
        if (subscribed != channel) continue;
        std::error_code ec;
        auto con = server_.get_con_from_hdl(client.hdl, ec);
        if (ec) break;
        for (const auto& sample : samples) {
          const std::size_t frameBytes = 13 + sample.payload.size();
          // The bound includes the frame about to be added. With 4194304 bytes allowed and 4194000
          // waiting, a payload of 400 makes a frame of 413 and is lost, while one of 200 makes 213
          // and fits. The loop goes on, as a later, smaller sample may fit.
          if (con->get_buffered_amount() + frameBytes > options_.limits.queuedBytesPerClient) {
            ++client.lost;
            ++lost;
            // Only the first loss starts the clock; restarting it at each loss would keep the
            // stall limit from ever being reached.
            if (client.behindSince == Clock::time_point{}) client.behindSince = Clock::now();
            continue;
          }
          client.behindSince = {};
          // send() returns an error code, so a false value means the frame was accepted.
          if (!con->send(dataFrame(subscription, sample), websocketpp::frame::opcode::binary)) ++sent;
        }
      }
    }
    RTC::MutexLock lock(countersMutex_);
    counters_.messagesSent += sent;
    counters_.messagesLost += lost;
  }

  void setGraph(FoxgloveGraphTopics published, FoxgloveGraphTopics subscribed) {
    if (published == published_ && subscribed == subscribed_) return;
    // After the swaps the members hold the new graph, which sendGraph() reads, and the parameters
    // serve as the old one to compare with.
    std::swap(published, published_);
    std::swap(subscribed, subscribed_);
    // `published` and `subscribed` now hold what the clients saw before.
    for (auto& [id, client] : clients_) {
      if (client.graph) sendGraph(client, &published, &subscribed);
    }
  }

  // Pass both old maps or neither: beforeSub is dereferenced whenever before is set. A topic
  // counts as removed only when neither new map has it, so one that loses its publishers but keeps
  // a subscriber is not listed as removed.
  void sendGraph(Client& client, const FoxgloveGraphTopics* before,
                 const FoxgloveGraphTopics* beforeSub = nullptr) {
    nlohmann::json removed = nlohmann::json::array();
    if (before != nullptr) {
      std::set<std::string> old;
      for (const auto& [name, ids] : *before) old.insert(name);
      for (const auto& [name, ids] : *beforeSub) old.insert(name);
      for (const auto& name : old) {
        if (published_.count(name) == 0 && subscribed_.count(name) == 0) removed.push_back(name);
      }
    }
    sendText(client, {{"op", "connectionGraphUpdate"},
                      {"publishedTopics", topicsJson(published_, "publisherIds", before)},
                      {"subscribedTopics", topicsJson(subscribed_, "subscriberIds", beforeSub)},
                      {"advertisedServices", nlohmann::json::array()},
                      {"removedTopics", removed},
                      {"removedServices", nlohmann::json::array()}});
  }

  // Control messages are small and few: they go whatever the queue holds, unless the client is so
  // far behind that it is about to be dropped anyway.
  void sendText(Client& client, const nlohmann::json& doc) {
    if (client.closing) return;
    std::error_code ec;
    auto con = server_.get_con_from_hdl(client.hdl, ec);
    if (ec) return;
    // Twice the data bound: with the default 4 MiB, samples stop at 4 MiB and control messages
    // still pass up to 8 MiB.
    if (con->get_buffered_amount() > 2 * options_.limits.queuedBytesPerClient) return;
    // dump() throws on invalid UTF-8 by default; the replace handler writes a substitute character
    // instead, so an odd name cannot end the I/O loop.
    con->send(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
              websocketpp::frame::opcode::text);
  }

  void sendStatus(Client& client, int level, const std::string& message) {
    sendText(client, {{"op", "status"}, {"level", level}, {"message", message}});
  }

  void closeClient(Client& client, websocketpp::close::status::value code, const std::string& reason) {
    // A client may be closed both by the timer and by stop(); the flag lets only the first close
    // through.
    if (client.closing) return;
    client.closing = true;
    std::error_code ignored;
    server_.close(client.hdl, code, reason, ignored);
  }

  // Once a second: report losses, drop clients that stayed behind too long.
  void armTimer() {
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([this](const std::error_code& ec) {
      // cancel() does not recall a handler that is already queued, and that one arrives without an
      // error. The stopping_ test keeps it from arming the timer again, which would hold io_.run()
      // open.
      if (ec || stopping_) return;
      const auto now = Clock::now();
      for (auto& [id, client] : clients_) {
        if (client.lost != client.lostReported) {
          log("client " + client.peer + " lost " + std::to_string(client.lost - client.lostReported) +
              " messages (" + std::to_string(client.lost) + " in all): it does not read fast enough");
          sendStatus(
              client, 1,
              std::to_string(client.lost) + " messages were dropped: this client does not read fast enough");
          client.lostReported = client.lost;
        }
        if (client.behindSince != Clock::time_point{} && !client.closing &&
            now - client.behindSince > std::chrono::milliseconds(options_.limits.stallMs)) {
          // Logged and counted here, before the close, because onGone() does not know why a client
          // left.
          log("dropped client " + client.peer + ": it read nothing for " +
              std::to_string(options_.limits.stallMs / 1000) + " s");
          {
            RTC::MutexLock lock(countersMutex_);
            ++counters_.clientsDropped;
          }
          closeClient(client, websocketpp::close::status::policy_violation, "not reading");
        }
      }
      armTimer();
    });
  }

  // Rebuilds the snapshot from all clients, since a channel leaves it only when its last
  // subscription is gone. It must follow each change to subscriptions, to the graph flag or to
  // clients_. The set is built outside the lock and moved in, so readers wait only briefly.
  void publishSubscribed() {
    std::set<std::uint32_t> channels;
    for (const auto& [id, client] : clients_) {
      for (const auto& [sub, channel] : client.subscriptions) channels.insert(channel);
    }
    int graph = 0;
    for (const auto& [id, client] : clients_) graph += client.graph ? 1 : 0;
    graphClients_.store(graph);
    RTC::MutexLock lock(snapshotMutex_);
    subscribed_channels_ = std::move(channels);
  }

  bool queueRequest(FoxgloveRequest request) {
    {
      RTC::MutexLock lock(requestsMutex_);
      // "closed" always fits: the main thread must learn that a client left.
      if (request.op != "closed" && requests_.size() >= options_.limits.requestsQueued) return false;
      requests_.push_back(std::move(request));
    }
    // Called after the lock is released, so that a wake function which itself calls takeRequests()
    // does not deadlock.
    if (options_.wake) options_.wake();
    return true;
  }

  void log(const std::string& line) {
    if (options_.log) options_.log(line);
  }

  std::string hostText(const std::string& host) const {
    // An IPv6 address needs brackets before a port: ::1 is written [::1].
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
  }

  FoxgloveServerOptions options_;
  // Declared before server_ and timer_, which run on it, so it is built before them and destroyed
  // after them.
  asio::io_context io_;
  WsServer server_;
  asio::steady_timer timer_;
  std::thread thread_;
  std::promise<void> ioDone_;
  std::string host_;
  int port_ = 0;
  // Taken from the clock when the server object is made, and the same for all its clients.
  const std::string sessionId_ = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());

  // I/O thread only.
  bool stopping_ = false;
  // Accepted by validate(), not open yet: they count against the bound on clients.
  std::set<websocketpp::connection_hdl, std::owner_less<websocketpp::connection_hdl>> opening_;
  // Ids only count up and are not reused, so a late answer for a client that left cannot reach a
  // newer one.
  std::uint64_t lastClient_ = 0;
  std::map<std::uint64_t, Client> clients_;
  // Handles are weak pointers, which have no order of their own; owner_less compares their owners
  // and works even after the connection has expired.
  std::map<websocketpp::connection_hdl, std::uint64_t, std::owner_less<websocketpp::connection_hdl>> ids_;
  std::map<std::uint32_t, FoxgloveChannel> channels_;
  FoxgloveGraphTopics published_;
  FoxgloveGraphTopics subscribed_;

  // Read by the main thread.
  mutable RTC::Mutex snapshotMutex_;
  // A copy derived from the clients' subscriptions by publishSubscribed(), never changed anywhere
  // else.
  std::set<std::uint32_t> subscribed_channels_ VANTREL_GUARDED_BY(snapshotMutex_);
  std::atomic<int> graphClients_{0};
  RTC::Mutex requestsMutex_;
  std::vector<FoxgloveRequest> requests_ VANTREL_GUARDED_BY(requestsMutex_);
  mutable RTC::Mutex countersMutex_;
  Counters counters_ VANTREL_GUARDED_BY(countersMutex_);

  friend class FoxgloveServer;
};

FoxgloveServer::FoxgloveServer(FoxgloveServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

FoxgloveServer::~FoxgloveServer() { stop(); }

int FoxgloveServer::start(const std::string& host, int port) { return impl_->start(host, port); }

void FoxgloveServer::stop() { impl_->stop(); }

void FoxgloveServer::advertise(const std::vector<FoxgloveChannel>& channels) {
  impl_->post([this, channels] { impl_->advertise(channels); });
}

void FoxgloveServer::unadvertise(const std::vector<std::uint32_t>& channelIds) {
  impl_->post([this, channelIds] { impl_->unadvertise(channelIds); });
}

void FoxgloveServer::publish(std::uint32_t channelId, std::vector<FoxgloveSample> samples) {
  // The std::function in post() must be copyable; behind a shared pointer the payloads are not
  // copied along with it.
  auto shared = std::make_shared<std::vector<FoxgloveSample>>(std::move(samples));
  impl_->post([this, channelId, shared] { impl_->publish(channelId, *shared); });
}

void FoxgloveServer::sendJson(std::uint64_t client, const nlohmann::json& message) {
  impl_->post([this, client, message] {
    // Looked up on the I/O thread, since the client may leave between the call and this point; its
    // message is then dropped.
    const auto it = impl_->clients_.find(client);
    if (it != impl_->clients_.end()) impl_->sendText(it->second, message);
  });
}

void FoxgloveServer::sendStatus(std::uint64_t client, int level, const std::string& message) {
  sendJson(client, {{"op", "status"}, {"level", level}, {"message", message}});
}

void FoxgloveServer::setGraph(FoxgloveGraphTopics published, FoxgloveGraphTopics subscribed) {
  auto both = std::make_shared<std::pair<FoxgloveGraphTopics, FoxgloveGraphTopics>>(std::move(published),
                                                                                    std::move(subscribed));
  impl_->post([this, both] { impl_->setGraph(std::move(both->first), std::move(both->second)); });
}

// Empties the queue by a swap, so the lock is held only for a moment. The order of arrival is
// kept, and a client's "closed" comes after its other requests.
std::vector<FoxgloveRequest> FoxgloveServer::takeRequests() {
  RTC::MutexLock lock(impl_->requestsMutex_);
  std::vector<FoxgloveRequest> taken;
  taken.swap(impl_->requests_);
  return taken;
}

// Returns a copy that may be out of date by the time it is used; publish() looks at the live
// subscriptions again, so a stale answer costs only wasted work.
std::set<std::uint32_t> FoxgloveServer::subscribedChannels() const {
  RTC::MutexLock lock(impl_->snapshotMutex_);
  return impl_->subscribed_channels_;
}

bool FoxgloveServer::graphWanted() const { return impl_->graphClients_.load() > 0; }

// One copy under the lock, so the figures belong to the same moment.
FoxgloveServer::Counters FoxgloveServer::counters() const {
  RTC::MutexLock lock(impl_->countersMutex_);
  return impl_->counters_;
}

}  // namespace vantrel::tools
