/*
 * Gathers what the listing commands show: a set of components, then their ports and connectors as
 * plain values. collectComponents picks its source from the targets and the naming setting, and
 * leaves the remote checks to Resolver. describePorts fetches the connector profiles of a port and
 * hands them to describeConnector, which finds the other end and asks it for its name.
 * describeKind and toJson work on the finished ConnectorView alone and make no remote calls.
 */
#include "tools/client/PortViews.h"

#include <algorithm>
#include <optional>

#include "middleware/base/NVUtil.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/connector/PublisherFactory.h"
#include "tools/client/Address.h"
#include "tools/client/NilReferences.h"
#include "tools/common/ParallelEach.h"

namespace vantrel::tools {
namespace {

// Resolver::probe appends numbers to these names, and only when a process serves no directory.
const std::vector<std::string> kKnownTypes = {"Vantrel", "OdomSource", "OdomSink"};
// Where vantrel, odom-source and odom-sink listen unless told otherwise.
const std::vector<std::string> kDefaultHostPorts = {"127.0.0.1:2810", "127.0.0.1:2811", "127.0.0.1:2812"};
// Entries of the naming service asked at once: enough that a few dead hosts cost one bound, few
// enough that a large naming service does not open hundreds of connections at a time.
constexpr std::size_t kNamingListWorkers = 16;

}  // namespace

// A Push profile that leaves out its subscription or push call gets the default filled in here, so
// describeKind and toJson need not know the defaults. For other dataflows the fields stay as the
// profile has them, possibly empty.
ConnectorView describeConnector(const RTC::ConnectorProfile& profile, RTC::Port_ptr self, int timeoutMs) {
  ConnectorView view;
  view.id = profile.connector_id.in();
  view.name = profile.name.in();
  view.dataflow = NVUtil::toString(profile.properties, RTC::ConnectorProperty::kDataflowType);
  view.subscription = NVUtil::toString(profile.properties, RTC::ConnectorProperty::kSubscriptionType);
  if (view.dataflow == "Push" && view.subscription.empty()) view.subscription = "New";
  view.pushRate = NVUtil::toString(profile.properties, RTC::ConnectorProperty::kPushRate);
  view.pushCall = NVUtil::toString(profile.properties, RTC::ConnectorProperty::kPushCall);
  view.origin = NVUtil::toString(profile.properties, RTC::ConnectorProperty::kConnectOrigin);
  if (view.dataflow == "Push" && view.pushCall.empty())
    view.pushCall = RTC::PublisherFactory::kPushCallTwoway;
  // The first non-nil port that is not `self` becomes the peer and the search stops. When the
  // comparison itself throws, `same` stays false, so that port is taken as the peer and the
  // profile call below tells whether it answers.
  for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
    if (CORBA::is_nil(profile.ports[i])) continue;
    bool same = false;
    try {
      same = profile.ports[i]->_is_equivalent(self);
    } catch (const CORBA::Exception&) {
    }
    if (!same) {
      view.peer = RTC::Port::_duplicate(profile.ports[i].in());
      break;
    }
  }
  if (CORBA::is_nil(view.peer)) {
    view.peerName = "(no peer)";
    return view;
  }
  // A failure becomes text in peerName instead of an exception, so one dead peer does not end
  // describePorts.
  try {
    RTC::PortProfile_var peer = view.peer->get_port_profile();
    view.peerName = peer->name.in();
  } catch (const CORBA::Exception& e) {
    view.peerName = "(unreachable: " + describeFailure(e, CallSite{"the peer", ""}, timeoutMs) + ")";
  }
  return view;
}

std::vector<PortView> describePorts(Resolver& resolver, const Component& component) {
  std::vector<PortView> views;
  for (auto& port : resolver.ports(component)) {
    PortView view;
    // This has to run before `port` is moved into the view below, because the call and
    // describeConnector still use port.site and port.ref.
    RTC::ConnectorProfileList_var connectors =
        remote(port.site, resolver.timeoutMs(), [&] { return port.ref->get_connector_profiles(); });
    for (CORBA::ULong i = 0; i < connectors->length(); ++i) {
      view.connectors.push_back(describeConnector(connectors[i], port.ref.in(), resolver.timeoutMs()));
    }
    view.port = std::move(port);
    views.push_back(std::move(view));
  }
  return views;
}

std::string describeKind(const ConnectorView& c) {
  std::string text = c.dataflow.empty() ? "?" : c.dataflow;
  // Push, Periodic, "50" and oneway give "Push Periodic 50 Hz, oneway". A twoway call is not
  // mentioned, and an empty dataflow shows as "?".
  if (c.dataflow == "Push") text += " " + c.subscription;
  if (c.subscription == "Periodic" && !c.pushRate.empty()) text += " " + c.pushRate + " Hz";
  if (c.dataflow == "Push" && c.pushCall == RTC::PublisherFactory::kPushCallOneway) text += ", oneway";
  return text;
}

nlohmann::json toJson(const ConnectorView& c) {
  nlohmann::json doc = {{"id", c.id}, {"name", c.name}, {"dataflow", c.dataflow}, {"peer", c.peerName}};
  // Optional keys are left out when they have no value. push_call is written for oneway only, so
  // its absence covers both twoway and Pull.
  if (!c.subscription.empty()) doc["subscription"] = c.subscription;
  if (!c.pushRate.empty()) doc["push_rate"] = c.pushRate;
  if (c.pushCall == RTC::PublisherFactory::kPushCallOneway) doc["push_call"] = c.pushCall;
  return doc;
}

std::vector<std::string> probeTypes(const std::vector<std::string>& extraTypes) {
  std::vector<std::string> types = kKnownTypes;
  for (const auto& type : extraTypes) {
    // Without this test an extra type "Vantrel" would be searched twice, and its components would
    // be listed twice.
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  return types;
}

Listing collectComponents(Resolver& resolver, const std::vector<std::string>& targets,
                          const std::vector<std::string>& extraTypes) {
  const std::vector<std::string> types = probeTypes(extraTypes);
  Listing listing;
  auto add = [&listing](std::vector<Component> found) {
    for (auto& c : found) listing.components.push_back(std::move(c));
  };
  if (targets.empty()) {
    if (!resolver.hasNamingService()) {
      // The default ports: those where nothing runs are left out, unless nothing runs anywhere.
      bool reached = false;
      // A process that answers but hosts no component still sets `reached`, so an empty listing is
      // a valid result here and differs from the error below.
      for (const auto& hostPort : kDefaultHostPorts) {
        try {
          add(resolver.probe(hostPort, types));
          reached = true;
        } catch (const ToolError&) {
        }
      }
      if (!reached) {
        throw ToolError(
            "nothing answers at the default ports 127.0.0.1:2810-2812 (give HOST:PORT, or --naming)");
      }
      return listing;
    }
    // Each entry is asked in parallel, so a dead or cut-off host costs one call's bound, not one per
    // entry in turn; the results keep the naming service's order.
    const std::vector<NamedComponent> named = resolver.listNamingService();
    // Both vectors get their full size before the workers start. Worker i writes only slot i, so
    // no lock is needed and no slot moves while others write.
    std::vector<std::optional<Component>> answered(named.size());
    std::vector<std::string> reasons(named.size());
    prepareNilReferences();
    vantrel::tools::forEachInParallel(named.size(), kNamingListWorkers, [&](std::size_t i) {
      try {
        answered[i] = resolver.fromReference(named[i].ref.in(), CallSite{named[i].path, ""}, named[i].path,
                                             named[i].instance);
      } catch (const ToolError& e) {
        reasons[i] = e.what();
      }
    });
    for (std::size_t i = 0; i < named.size(); ++i) {
      // With three entries of which the second is dead, components gets entries 0 and 2, and
      // unreachable gets entry 1 with its reason.
      if (answered[i]) {
        listing.components.push_back(std::move(*answered[i]));
      } else {
        listing.unreachable.emplace_back(named[i].path, reasons[i]);
      }
    }
    return listing;
  }
  // Targets the user wrote are asked in turn, and a ToolError is passed on: one bad target ends
  // the whole collection, where a silent default port is skipped.
  for (const auto& target : targets) {
    if (isHostPort(target)) {
      add(resolver.probe(target, types));
    } else {
      add({resolver.component(target)});
    }
  }
  return listing;
}

}  // namespace vantrel::tools
