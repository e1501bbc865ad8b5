#pragma once

// The components' side of `mwctl foxglove`: which odometry ports the named components have now
// (each one channel), their samples read through port taps while a client subscribes, their
// configuration as the protocol's parameters, and their connectors as the connection graph.
//
// Owner: the command's main thread, the only one that makes remote calls. Every remote call is
// bounded by the ORB's call timeout; a component that fails one is reported once and its channels
// are withdrawn until it answers again.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/client/Resolver.h"
#include "tools/foxglove/FoxgloveProfile.h"
#include "tools/foxglove/FoxgloveServer.h"
#include "tools/mwctl/Context.h"
#include "tools/recording/TapReader.h"

namespace vantrel::tools {

class FoxgloveBridge {
 public:
  FoxgloveBridge(Context& ctx, FoxgloveServer& server, ChannelProfile profile,
                 std::vector<Component> components, std::size_t maxChannels);
  ~FoxgloveBridge();
  FoxgloveBridge(const FoxgloveBridge&) = delete;
  FoxgloveBridge& operator=(const FoxgloveBridge&) = delete;

  // Asks every component for its ports: advertises the new odometry ports, unadvertises the
  // withdrawn ones (an out-port of the hub goes at deactivation and comes back at activation).
  void refreshPorts();
  // Taps exactly the subscribed channels and hands what the taps queued to the server. Returns
  // true when a tap ended (its port was probably withdrawn): refresh the ports soon.
  bool pumpTaps();
  void serve(const std::vector<FoxgloveRequest>& requests);
  // Parameters that clients subscribed to, read again and sent where they changed.
  void refreshSubscribedParameters();
  void refreshGraph();

  std::size_t advertisedCount() const;
  std::uint64_t tapDropped() const { return tapDropped_; }

 private:
  struct Watched {
    Component component;
    std::string label;  // its instance name, or its address when another component has the same name
    RTC::PortTap_var tap;
    bool reachable = true;
    bool tapless = false;  // its middleware has no taps: said once
  };
  struct Channel {
    std::uint32_t id = 0;
    std::size_t component = 0;
    std::string port;  // "OdometryOut0"
    std::string type;  // "DataOutPort" or "DataInPort"
    bool advertised = false;
    std::unique_ptr<vantrel::tools::TapReader> reader;
    std::uint64_t droppedBefore = 0;  // of readers detached earlier
    std::string refusal;              // the last attach refusal, said once
    bool retryLater = false;          // refused: tried again at the next refresh, not every round
  };

  void withdraw(Channel& channel, std::vector<std::uint32_t>& gone);
  std::uint32_t idFor(const std::string& topic);
  // The component a parameter name belongs to ("LABEL.KEY"), with KEY; nullptr when none.
  Watched* parameterOwner(const std::string& name, std::string& key);
  std::map<std::string, std::string> readConfiguration(Watched& w);
  nlohmann::json parameterValues(const std::vector<std::string>& names, bool all);
  void setParameters(std::uint64_t client, const nlohmann::json& doc);
  void log(const std::string& line);

  Context& ctx_;
  FoxgloveServer& server_;
  const ChannelProfile profile_;
  const std::size_t maxChannels_;
  std::vector<Watched> components_;
  std::map<std::string, Channel> channels_;   // by topic
  std::map<std::string, std::uint32_t> ids_;  // a topic keeps its id when it comes back
  std::uint32_t lastId_ = 0;
  std::uint64_t tapDropped_ = 0;
  std::map<std::uint64_t, std::set<std::string>> parameterSubscriptions_;  // by client
  std::map<std::string, std::string> parameterSeen_;                       // the values subscribers last got
};

}  // namespace vantrel::tools
