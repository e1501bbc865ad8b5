/*
 * Turns the watched components into channels, parameters and a connection graph for the server.
 * refreshPorts decides which channels are advertised; pumpTaps then keeps a tap reader on the
 * advertised channels that clients subscribe to, encodes their samples through the profile and
 * publishes them. Both work on one channel map, whose entries outlive a withdrawal so that ids and
 * drop counts carry on. serve answers client requests in order, and refreshSubscribedParameters
 * sends later changes to subscribers. refreshGraph relies on the advertised and reachable flags
 * that refreshPorts sets, so it belongs after it.
 */
#include "tools/foxglove/FoxgloveBridge.h"

#include <cmath>
#include <cstdio>

#include "middleware/base/NVUtil.h"
#include "tools/client/PortViews.h"
#include "tools/foxglove/FoxgloveLog.h"
#include "tools/mwctl/ParameterDescriptions.h"
#include "tools/recording/OdometryCdr.h"

namespace vantrel::tools {
namespace {

// A tap holds at most this many samples between two polls (one poll per round of ~20 ms).
constexpr std::uint32_t kTapCapacity = 8192;
constexpr std::uint32_t kTapLeaseMs = 10000;
constexpr std::uint32_t kPollBatch = 4096;

bool isDataPort(const std::string& type) { return type == "DataOutPort" || type == "DataInPort"; }

// A parameter value of the protocol as our configuration's text; false for what has no text form.
bool parameterText(const nlohmann::json& value, std::string& text) {
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_boolean()) {
    text = value.get<bool>() ? "true" : "false";
  } else if (value.is_number_integer()) {
    text = value.dump();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return false;
    char buffer[32];
    // 17 significant digits bring any double back unchanged, so 0.1 is written
    // 0.10000000000000001. The longest result has 24 characters and fits the buffer.
    std::snprintf(buffer, sizeof buffer, "%.17g", d);
    text = buffer;
  } else {
    return false;
  }
  return true;
}

// "OdomSink0.OdometryIn" -> "OdomSink0": the component a connector's far end belongs to, when it
// is none of ours.
std::string componentOf(const std::string& portName) {
  // Cut at the last dot, so a component name that itself has dots stays whole: "A.B.Out" gives
  // "A.B". A name without a dot is returned as it is.
  const auto dot = portName.rfind('.');
  return dot == std::string::npos ? portName : portName.substr(0, dot);
}

}  // namespace

FoxgloveBridge::FoxgloveBridge(Context& ctx, FoxgloveServer& server, ChannelProfile profile,
                               std::vector<Component> components, std::size_t maxChannels)
    : ctx_(ctx), server_(server), profile_(std::move(profile)), maxChannels_(maxChannels) {
  std::map<std::string, int> instances;
  // The counting needs its own pass: the first of two components with the same name must already
  // get its longer label, since labels prefix the topics and parameter names.
  for (const auto& c : components) ++instances[c.instance];
  for (auto& c : components) {
    Watched w;
    w.label = instances[c.instance] > 1 ? c.display : c.instance;
    // Moved only after the label has been copied out of c.
    w.component = std::move(c);
    components_.push_back(std::move(w));
  }
}

FoxgloveBridge::~FoxgloveBridge() {
  // Taps detach (bounded calls) before the references they use go.
  for (auto& [topic, channel] : channels_) channel.reader.reset();
}

std::uint32_t FoxgloveBridge::idFor(const std::string& topic) {
  // The protocol lets an id come back only for the same topic, encoding and schema: one id per
  // topic for the life of the server keeps that.
  const auto it = ids_.find(topic);
  if (it != ids_.end()) return it->second;
  // Ids start at 1 and are not taken back when a channel is withdrawn.
  return ids_[topic] = ++lastId_;
}

void FoxgloveBridge::withdraw(Channel& channel, std::vector<std::uint32_t>& gone) {
  if (channel.reader) {
    // The count is read before the reset, as it goes with the reader. The channel itself stays in
    // the map, and its id is reported only if it was advertised, so withdrawing it twice announces
    // it once.
    channel.droppedBefore += channel.reader->dropped();
    channel.reader.reset();
  }
  if (channel.advertised) gone.push_back(channel.id);
  channel.advertised = false;
}

void FoxgloveBridge::refreshPorts() {
  std::vector<FoxgloveChannel> added;
  std::vector<std::uint32_t> gone;
  // Lets pumpTaps try refused taps once more after this refresh.
  for (auto& [topic, channel] : channels_) channel.retryLater = false;
  for (std::size_t i = 0; i < components_.size(); ++i) {
    Watched& w = components_[i];
    std::vector<Port> ports;
    try {
      ports = ctx_.resolver().ports(w.component);
      // The tap reference is fetched once and kept while the component answers. A failure drops it
      // below, so a component that comes back is asked for a new one.
      if (CORBA::is_nil(w.tap)) {
        w.tap = remote(w.component.site, ctx_.timeoutMs(), [&] { return w.component.ref->get_port_tap(); });
      }
      if (!w.reachable) log(w.label + " answers again");
      w.reachable = true;
    } catch (const ToolError& e) {
      if (w.reachable) log(w.label + ": " + e.what() + "; its channels are withdrawn");
      w.reachable = false;
      w.tap = RTC::PortTap::_nil();
      for (auto& [topic, channel] : channels_) {
        if (channel.component == i) withdraw(channel, gone);
      }
      continue;
    }
    // Every data port the component has now, odometry or not; the loop at the end withdraws this
    // component's channels that are not in it.
    std::set<std::string> present;
    for (const auto& port : ports) {
      if (!isDataPort(port.type)) continue;
      const std::string topic = w.label + "." + port.name;
      present.insert(topic);
      auto it = channels_.find(topic);
      // Spares a remote type query for what is already advertised. Ports of another type never
      // enter the map, so they are asked again at each refresh.
      if (it != channels_.end() && it->second.advertised) continue;
      // The limit counts map entries, withdrawn ones included, so a topic that was once advertised
      // can come back even when the map is full.
      if (it == channels_.end() && channels_.size() >= maxChannels_) {
        log("more than " + std::to_string(maxChannels_) + " ports: " + topic + " is not advertised");
        continue;
      }
      if (w.tapless) continue;
      try {
        const CORBA::String_var type = w.tap->data_type(port.name.c_str());
        if (std::string(type.in()) != vantrel::tools::kTimedOdometryRepositoryId) continue;
      } catch (const RTC::NoSuchPort&) {
        continue;  // withdrawn between the two calls: seen next round
      } catch (const CORBA::BAD_OPERATION&) {
        w.tapless = true;
        log(w.label + " cannot be watched: its middleware has no port taps (update it)");
        continue;
      } catch (const CORBA::Exception& e) {
        log(describeFailure(e, w.component.site, ctx_.timeoutMs()));
        continue;
      }
      // Creates the entry or revives a withdrawn one, which keeps its drop count and, through
      // idFor, its id.
      Channel& channel = channels_[topic];
      channel.id = idFor(topic);
      channel.component = i;
      channel.port = port.name;
      channel.type = port.type;
      channel.advertised = true;
      added.push_back(
          {channel.id, topic, "cdr", profile_.schemaName, profile_.schema, profile_.schemaEncoding});
    }
    for (auto& [topic, channel] : channels_) {
      if (channel.component == i && channel.advertised && present.count(topic) == 0) withdraw(channel, gone);
    }
  }
  // Changes of all components are collected first and sent together; a refresh that changes
  // nothing sends nothing.
  if (!gone.empty()) server_.unadvertise(gone);
  if (!added.empty()) server_.advertise(added);
}

bool FoxgloveBridge::pumpTaps() {
  // One snapshot serves the whole round; a subscription made meanwhile is picked up at the next
  // one.
  const std::set<std::uint32_t> wanted = server_.subscribedChannels();
  bool ended = false;
  for (auto& [topic, channel] : channels_) {
    Watched& w = components_[channel.component];
    const bool subscribed = channel.advertised && wanted.count(channel.id) != 0;
    // Covers both a channel that nobody watches any more and one that is not advertised: the
    // reader goes, its drops are carried over, and a later subscription attaches a new one.
    if (!subscribed) {
      if (channel.reader) {
        channel.droppedBefore += channel.reader->dropped();
        channel.reader.reset();
      }
      continue;
    }
    if (!channel.reader && channel.retryLater) continue;
    try {
      if (!channel.reader) {
        channel.reader =
            std::make_unique<vantrel::tools::TapReader>(w.tap.in(), channel.port, kTapCapacity, kTapLeaseMs);
        // Forgotten once attached, so that a later refusal is logged again even with the same
        // reason.
        channel.refusal.clear();
      }
      std::vector<FoxgloveSample> out;
      for (auto& tapped : channel.reader->poll(kPollBatch, 0)) {
        if (!tapped.decoded) continue;
        out.push_back({tapped.arrivalNs, profile_.encode(tapped.sample)});
      }
      if (!out.empty()) server_.publish(channel.id, std::move(out));
    } catch (const RTC::TapRefused& e) {
      // Said once; tried again at the next refresh.
      if (channel.refusal != e.reason.in()) log("cannot watch " + topic + ": " + e.reason.in());
      channel.refusal = e.reason.in();
      channel.retryLater = true;
    } catch (const CORBA::Exception&) {
      // NoSuchPort, NoSuchTap or a failed call: the port went, or its component; the next refresh
      // says which.
      if (channel.reader) channel.droppedBefore += channel.reader->dropped();
      channel.reader.reset();
      // The channel stays advertised here, since only refreshPorts withdraws it. The caller uses
      // the result to bring that refresh forward.
      ended = true;
    }
  }
  std::uint64_t dropped = 0;
  for (const auto& [topic, channel] : channels_) {
    // Summed afresh each round rather than added up, because a live reader's count is itself a
    // running total: 5 from earlier readers and 3 from the current one give 8, however often this
    // runs.
    dropped += channel.droppedBefore + (channel.reader ? channel.reader->dropped() : 0);
  }
  tapDropped_ = dropped;
  return ended;
}

std::size_t FoxgloveBridge::advertisedCount() const {
  std::size_t n = 0;
  for (const auto& [topic, channel] : channels_) n += channel.advertised ? 1 : 0;
  return n;
}

// ---- parameters ---------------------------------------------------------------------------------

FoxgloveBridge::Watched* FoxgloveBridge::parameterOwner(const std::string& name, std::string& key) {
  Watched* best = nullptr;
  for (auto& w : components_) {
    const std::string prefix = w.label + ".";
    // The longest matching label wins, because labels may contain dots: with components "A" and
    // "A.B", the name "A.B.gain" belongs to "A.B" with the key "gain". A name with nothing after
    // the dot has no owner.
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        (best == nullptr || w.label.size() > best->label.size())) {
      best = &w;
    }
  }
  if (best != nullptr) key = name.substr(best->label.size() + 1);
  return best;
}

std::map<std::string, std::string> FoxgloveBridge::readConfiguration(Watched& w) {
  SDOPackage::NVList_var list =
      remote(w.component.site, ctx_.timeoutMs(), [&] { return w.component.ref->get_configuration(); });
  std::map<std::string, std::string> values;
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    const std::string name = list[i].name.in();
    values[name] = NVUtil::toString(list.in(), name.c_str());
  }
  return values;
}

nlohmann::json FoxgloveBridge::parameterValues(const std::vector<std::string>& names, bool all) {
  nlohmann::json list = nlohmann::json::array();
  // A set, so a name asked for twice is answered once.
  std::set<std::string> wanted(names.begin(), names.end());
  for (auto& w : components_) {
    bool concerned = all;
    for (const auto& name : wanted) {
      std::string key;
      // Only components that own a requested name are read, each with one remote call however many
      // of its names are wanted.
      if (parameterOwner(name, key) == &w) concerned = true;
    }
    if (!concerned) continue;
    std::map<std::string, std::string> values;
    try {
      values = readConfiguration(w);
    } catch (const ToolError& e) {
      // A component that fails is left out of the answer, as are names that nobody owns; the
      // caller still gets the other values.
      log(e.what());
      continue;
    }
    for (const auto& [key, value] : values) {
      const std::string name = w.label + "." + key;
      if (all || wanted.count(name) != 0) list.push_back({{"name", name}, {"value", value}});
    }
  }
  return list;
}

void FoxgloveBridge::setParameters(std::uint64_t client, const nlohmann::json& doc) {
  if (!doc.contains("parameters") || !doc["parameters"].is_array()) {
    server_.sendStatus(client, 2, "setParameters: \"parameters\" must be an array of {name, value}");
    return;
  }
  std::vector<std::string> names;
  for (const auto& p : doc["parameters"]) {
    // Presence is checked before the const operator[], which has undefined behaviour for a missing
    // key. A bad entry is reported and skipped, and the others are still applied.
    if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) {
      server_.sendStatus(client, 2, "setParameters: each parameter needs a name");
      continue;
    }
    const std::string name = p["name"].get<std::string>();
    std::string key;
    std::string text;
    Watched* w = parameterOwner(name, key);
    if (w == nullptr) {
      server_.sendStatus(client, 2, "no parameter " + shortened(name) + ": names read COMPONENT.PARAMETER");
      continue;
    }
    // Noted before the value is checked, so the reply also shows the current value of a parameter
    // whose new value was refused.
    names.push_back(name);
    if (!p.contains("value") || !parameterText(p["value"], text)) {
      server_.sendStatus(client, 2,
                         "refused " + shortened(name) + ": the value must be a string, number or boolean");
      continue;
    }
    std::string warning;
    try {
      // Looked up before the set but sent only once the component has accepted the value. If the
      // descriptions cannot be had, the set goes ahead without a warning.
      for (const auto& d : describeParameters(ctx_, w->component)) {
        if (d.name == key) warning = outsideUsableWarning(d, text);
      }
    } catch (const ToolError&) {
      // The set below says what is wrong with the component.
    }
    try {
      // InvalidConfiguration is caught ahead of CORBA::Exception, its base, so that the client
      // gets the component's own reason for a refusal.
      w->component.ref->set_configuration(key.c_str(), text.c_str());
      if (!warning.empty()) server_.sendStatus(client, 1, warning);
      log(w->label + ": " + key + " = " + shortened(text) + " (set by a client)");
    } catch (const RTC::InvalidConfiguration& e) {
      server_.sendStatus(client, 2,
                         w->label + " refused " + key + "=" + shortened(text) + ": " + e.reason.in());
    } catch (const CORBA::Exception& e) {
      server_.sendStatus(client, 2, describeFailure(e, w->component.site, ctx_.timeoutMs()));
    }
  }
  // Read back after all the sets, so the client sees what the components hold now rather than what
  // it asked for.
  nlohmann::json reply = {{"op", "parameterValues"}, {"parameters", parameterValues(names, false)}};
  if (doc.contains("id")) reply["id"] = doc["id"];
  server_.sendJson(client, reply);
  // Subscribers learn of the change now instead of at the next periodic refresh.
  refreshSubscribedParameters();
}

void FoxgloveBridge::serve(const std::vector<FoxgloveRequest>& requests) {
  for (const auto& r : requests) {
    if (r.op == "closed") {
      // Without this the parameters of a client that left would still be read from the components
      // at each refresh.
      parameterSubscriptions_.erase(r.client);
    } else if (r.op == "getParameters") {
      std::vector<std::string> names;
      if (r.message.contains("parameterNames") && r.message["parameterNames"].is_array()) {
        for (const auto& n : r.message["parameterNames"]) {
          if (n.is_string()) names.push_back(n.get<std::string>());
        }
      }
      nlohmann::json reply = {{"op", "parameterValues"},
                              {"parameters", parameterValues(names, names.empty())}};
      if (r.message.contains("id")) reply["id"] = r.message["id"];
      server_.sendJson(r.client, reply);
    } else if (r.op == "setParameters") {
      setParameters(r.client, r.message);
    } else if (r.op == "subscribeParameterUpdates" || r.op == "unsubscribeParameterUpdates") {
      // Only the set of names changes here; values go out from refreshSubscribedParameters.
      // Unsubscribing a client that had no entry leaves an empty set, which adds nothing to the
      // reads.
      auto& names = parameterSubscriptions_[r.client];
      if (r.message.contains("parameterNames") && r.message["parameterNames"].is_array()) {
        for (const auto& n : r.message["parameterNames"]) {
          if (!n.is_string()) continue;
          if (r.op == "subscribeParameterUpdates") {
            names.insert(n.get<std::string>());
          } else {
            names.erase(n.get<std::string>());
          }
        }
      }
    }
  }
}

void FoxgloveBridge::refreshSubscribedParameters() {
  std::set<std::string> all;
  // The union of all clients' names, so a parameter that several clients follow is read once.
  for (const auto& [client, names] : parameterSubscriptions_) all.insert(names.begin(), names.end());
  if (all.empty()) return;
  const nlohmann::json values = parameterValues({all.begin(), all.end()}, false);
  std::map<std::string, nlohmann::json> changed;
  for (const auto& p : values) {
    const std::string name = p["name"].get<std::string>();
    // Safe as a string because parameterValues lists the configuration's text, whatever type a
    // client used to set it.
    const std::string value = p["value"].get<std::string>();
    auto seen = parameterSeen_.find(name);
    // A name without a remembered value counts as changed, so its first reading is sent.
    if (seen != parameterSeen_.end() && seen->second == value) continue;
    parameterSeen_[name] = value;
    changed[name] = p;
  }
  if (changed.empty()) return;
  for (const auto& [client, names] : parameterSubscriptions_) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& name : names) {
      const auto it = changed.find(name);
      if (it != changed.end()) list.push_back(it->second);
    }
    if (!list.empty()) server_.sendJson(client, {{"op", "parameterValues"}, {"parameters", list}});
  }
}

// ---- connection graph -----------------------------------------------------------------------------

void FoxgloveBridge::refreshGraph() {
  // One of our ports as seen from one connector; peerName names the port at the far end.
  struct End {
    std::string label;
    std::string topic;
    bool out = false;
    std::string peerName;
  };
  std::map<std::string, std::vector<End>> ends;  // by connector id: both ends when both are ours
  FoxgloveGraphTopics published;
  FoxgloveGraphTopics subscribed;
  for (const auto& [topic, channel] : channels_) {
    if (!channel.advertised) continue;
    const std::string& label = components_[channel.component].label;
    (channel.type == "DataOutPort" ? published : subscribed)[topic].insert(label);
  }
  for (auto& w : components_) {
    if (!w.reachable) continue;
    std::vector<PortView> views;
    try {
      views = describePorts(ctx_.resolver(), w.component);
    } catch (const ToolError&) {
      continue;  // the next refresh of the ports says so
    }
    for (const auto& view : views) {
      const std::string topic = w.label + "." + view.port.name;
      // count comes first because operator[] would create a channel for a topic the map does not
      // have.
      if (channels_.count(topic) == 0 || !channels_[topic].advertised) continue;
      for (const auto& connector : view.connectors) {
        ends[connector.id].push_back({w.label, topic, view.port.type == "DataOutPort", connector.peerName});
      }
    }
  }
  for (const auto& [id, list] : ends) {
    for (const auto& end : list) {
      // If Hub.Out and Sink.In share a connector, Sink is added to the subscribers of Hub.Out and
      // Hub to the publishers of Sink.In. If only Hub is watched, the peer name "Sink.In" gives
      // the same subscriber "Sink".
      bool peerKnown = false;
      for (const auto& other : list) {
        if (&other == &end || other.out == end.out) continue;
        peerKnown = true;
        // Both ends see the one connector on both topics: the writer publishes on both, the reader
        // subscribes to both.
        (end.out ? subscribed : published)[end.topic].insert(other.label);
      }
      if (!peerKnown && !end.peerName.empty()) {
        (end.out ? subscribed : published)[end.topic].insert(componentOf(end.peerName));
      }
    }
  }
  server_.setGraph(std::move(published), std::move(subscribed));
}

void FoxgloveBridge::log(const std::string& line) { foxgloveLog(line); }

}  // namespace vantrel::tools
