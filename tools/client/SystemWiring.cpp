/*
 * Brings running components to the state a SystemFile describes, through remote calls made with
 * the Resolver. waitForProcess() is the step before: it returns once a process lists and answers
 * for its components. apply() then sets the configuration, keeps a list of connections still to be
 * made, and alternates between connecting what has both ports and activating the next component,
 * since activation can bring new ports. deactivateAll() walks the same order backwards. Failures
 * travel as ToolError with the file's names and lines in the text, and deactivateAll() reports
 * them instead.
 */
#include "tools/client/SystemWiring.h"

#include <chrono>
#include <set>
#include <thread>

#include "middleware/base/NVUtil.h"
#include "middleware/component/RTObject.h"
#include "middleware/connector/PublisherFactory.h"
#include "tools/client/Connection.h"
#include "tools/client/ConnectorPlan.h"
#include "tools/client/DirectoryClient.h"
#include "tools/client/PortViews.h"

namespace vantrel::tools {
namespace {

using Clock = std::chrono::steady_clock;

// The pause between two looks at something that is expected soon: short at first, then longer,
// so a wait costs few calls.
class Backoff {
 public:
  // The bound runs from construction, so create the object right where the wait begins.
  explicit Backoff(int boundMs) : deadline_(Clock::now() + std::chrono::milliseconds(boundMs)) {}
  bool expired() const { return Clock::now() >= deadline_; }
  void pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
    // The pauses run 10, 20, 40, 80, 160 and then 200 ms, where they stay.
    pauseMs_ = std::min(pauseMs_ * 2, 200);
  }

 private:
  Clock::time_point deadline_;
  int pauseMs_ = 10;
};

// A nil reference or a failing comparison counts as a different port, so a peer that is gone does
// not abort the look at the other connectors.
bool equivalent(RTC::Port_ptr a, RTC::Port_ptr b) {
  if (CORBA::is_nil(a) || CORBA::is_nil(b)) return false;
  try {
    return a->_is_equivalent(b);
  } catch (const CORBA::Exception&) {
    return false;
  }
}

}  // namespace

// Keeps references to the resolver and the system file, so both must outlive this object; the
// report function is held by value.
SystemWiring::SystemWiring(Resolver& resolver, const SystemFile& system, Report report)
    : resolver_(resolver), system_(system), report_(std::move(report)) {}

// Splits at the first slash: with endpoint host:2810 for ctl, ctl/Motor0 becomes host:2810/Motor0.
// A process the file does not know gives ? as its endpoint instead of an exception.
std::string SystemWiring::addressOf(const std::string& qualified) const {
  const auto slash = qualified.find('/');
  const SystemFile::Process* process = system_.findProcess(qualified.substr(0, slash));
  return (process != nullptr ? process->endpoint : std::string("?")) + "/" + qualified.substr(slash + 1);
}

// Loops over three outcomes: ready returns, a stranger or an ended process throws at once, and
// anything else is remembered in `why` and tried again until the time is up.
void SystemWiring::waitForProcess(const SystemFile::Process& process,
                                  const std::function<bool()>& stillRunning, const OwnerCheck& owner) {
  const std::string where = "process " + process.name + " (line " + std::to_string(process.line) + ")";
  // Throws when `owner` names somebody else, and does nothing when it returns an empty text. Call
  // it only with an `owner` set.
  const auto refuseStranger = [&](const ProcessListing& listing) {
    const std::string stranger = owner(listing);
    if (stranger.empty()) return;
    throw StrangerAtEndpoint(where + ": " + process.endpoint + " is served by " + stranger +
                             "; nothing there was changed: stop that process or give " + process.name +
                             " another endpoint");
  };
  Backoff backoff(system_.startWaitMs);
  std::string why = "its directory did not answer";
  while (true) {
    // Checked before the directory is read, so that a directory answering for another process is
    // not taken for the one that just ended. An empty function skips the check.
    if (stillRunning && !stillRunning()) {
      // Most often it could not listen because the endpoint is taken: say by whom.
      if (owner) {
        try {
          if (const auto listing = readDirectory(resolver_, process.endpoint)) refuseStranger(*listing);
        } catch (const StrangerAtEndpoint&) {
          // StrangerAtEndpoint is a ToolError too, so it needs its own handler ahead of the
          // general one, which would swallow it.
          throw;
        } catch (const ToolError&) {
          // Nothing answers there either: it simply ended.
        }
      }
      throw ToolError(where + " ended at start-up");
    }
    try {
      if (const auto listing = readDirectory(resolver_, process.endpoint)) {
        // Comes before the component check, as a stranger may well host components of the same
        // names.
        if (owner) refuseStranger(*listing);
        std::set<std::string> hosted;
        for (const auto& entry : listing->components) hosted.insert(entry.instance);
        std::string missing;
        for (const auto& component : process.components) {
          if (hosted.count(component.name) == 0) missing += (missing.empty() ? "" : ", ") + component.name;
        }
        if (missing.empty()) {
          // Each answers too: the first calls to a restarted process can meet the connection to
          // the one before it, and fail once.
          for (const auto& component : process.components)
            resolver_.component(addressOf(process.name + "/" + component.name));
          return;
        }
        std::string has;
        for (const auto& name : hosted) has += (has.empty() ? "" : ", ") + name;
        why = "it hosts no " + missing + " (it hosts: " + (has.empty() ? "nothing" : has) + ")";
      } else {
        why = "it serves no directory";
      }
    } catch (const StrangerAtEndpoint&) {
      throw;
    } catch (const ToolError& e) {
      // Not fatal yet: the text is kept and appears in the final message if no later round
      // succeeds.
      why = e.what();
    }
    // Tested after a full attempt, so the directory is looked at once even with a start wait of 0.
    if (backoff.expired()) {
      throw ToolError("process " + process.name + " (line " + std::to_string(process.line) + ") at " +
                      process.endpoint + " is not ready after " + std::to_string(system_.startWaitMs) +
                      " ms: " + why);
    }
    backoff.pause();
  }
}

// Reads a component's values in one call and sends those that differ. The first failure throws,
// and values set before it stay set.
int SystemWiring::applyConfiguration() {
  int changes = 0;
  for (const auto& process : system_.processes) {
    if (!owns(process.name)) continue;
    for (const auto& component : process.components) {
      if (component.configuration.empty()) continue;
      const std::string qualified = process.name + "/" + component.name;
      const Component c = resolver_.component(addressOf(qualified));
      SDOPackage::NVList_var current =
          remote(c.site, resolver_.timeoutMs(), [&] { return c.ref->get_configuration(); });
      for (const auto& [key, value] : component.configuration) {
        const std::string was = NVUtil::toString(current.in(), key.c_str());
        // Equal text is not enough: a key the component does not list is still sent, even if the
        // text read for it equals the wanted value.
        if (was == value && NVUtil::find_index(current.in(), key.c_str()) >= 0) continue;
        try {
          // Called directly so that a refusal by the component can be told from other CORBA
          // failures and its reason quoted; the specific handler has to stand before the one for
          // the base class.
          c.ref->set_configuration(key.c_str(), value.c_str());
        } catch (const RTC::InvalidConfiguration& e) {
          throw ToolError(qualified + " (line " + std::to_string(component.line) + ") refused " + key +
                          " = " + shortened(value) + ": " + e.reason.in());
        } catch (const CORBA::Exception& e) {
          throw ToolError(describeFailure(e, c.site, resolver_.timeoutMs()));
        }
        report_("set " + qualified + " " + key + " = " + value + (was.empty() ? "" : " (was " + was + ")"));
        ++changes;
      }
    }
  }
  return changes;
}

// Returns false when the component answers but does not list the port, and leaves `port` untouched
// then. A component that cannot be resolved is a ToolError instead, which callers rely on to tell
// "not yet" from "broken".
bool SystemWiring::findPort(const std::string& qualifiedPort, Port& port) {
  std::string process, component, name;
  splitQualifiedPort(qualifiedPort, process, component, name);
  const Component c = resolver_.component(addressOf(process + "/" + component));
  for (auto& candidate : resolver_.ports(c)) {
    if (candidate.name == name) {
      port = std::move(candidate);
      return true;
    }
  }
  return false;
}

// Returns true when something was changed, be it a new connector or the removal of stale ones
// beside a good one.
bool SystemWiring::ensureConnected(const SystemFile::Connection& connection, const Port& out,
                                   const Port& in) {
  const std::string name = connection.connectorName();
  // Collects the connectors on `self` that concern this connection. It is run from both ends,
  // because a connector known to one end alone cannot be found by asking the other.
  auto matching = [&](const Port& self, const Port& other) {
    RTC::ConnectorProfileList_var list =
        remote(self.site, resolver_.timeoutMs(), [&] { return self.ref->get_connector_profiles(); });
    std::vector<ConnectorView> views;
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      ConnectorView view = describeConnector(list[i], self.ref.in(), resolver_.timeoutMs());
      // Ours by name even when its peer is gone; anyone's when it joins the same two ports.
      if (view.name == name || equivalent(view.peer.in(), other.ref.in())) views.push_back(std::move(view));
    }
    return views;
  };
  const std::vector<ConnectorView> outSide = matching(out, in);
  const std::vector<ConnectorView> inSide = matching(in, out);
  const ConnectorPlan plan = planConnectors(outSide, inSide, connection);
  // Old connectors go before a new one is made, so the two ports do not carry both at once.
  for (const auto& id : plan.dropOut) disconnectQuietly(out, id);
  for (const auto& id : plan.dropIn) disconnectQuietly(in, id);
  const std::size_t stale = plan.stale;
  // A connector worth keeping means none is made; the result then depends on whether stale ones
  // were removed beside it.
  if (!plan.keep.empty()) {
    if (stale > 0)
      report_("removed " + std::to_string(stale) + " stale connector(s) of " + connection.from + " -> " +
              connection.to);
    return stale > 0;
  }
  ConnectorRequest request;
  request.name = name;
  request.dataflow = connection.dataflow;
  // A Pull connection is requested without a subscription, whatever the file entry holds.
  request.subscription = connection.dataflow == "Push" ? connection.subscription : "";
  request.pushRate = connection.pushRate;
  // Only the choice that differs from the port's default goes in the profile, so a file that never
  // mentions push_call connects exactly as it did before the key existed.
  if (isOneway(connection)) request.pushCall = RTC::PublisherFactory::kPushCallOneway;
  Connection made;
  try {
    made = connectPorts(out, in, request, resolver_.timeoutMs());
  } catch (const ToolError& e) {
    throw ToolError("connection on line " + std::to_string(connection.line) + " (" + connection.from +
                    " -> " + connection.to + "): " + e.what());
  }
  report_(std::string(stale > 0 ? "reconnected " : "connected ") + connection.from + " -> " + connection.to +
          " (" + kindText(connection) + "), connector " + made.id +
          (stale > 0 ? "; the old one was stale" : ""));
  return true;
}

// False means a port is not there yet and the caller may try again later; an end that fails to
// answer throws. `changed` is raised but not cleared, so the caller sets it to false first.
bool SystemWiring::connectIfReady(const SystemFile::Connection& connection, bool& changed) {
  Port out, in;
  try {
    if (!findPort(connection.from, out) || !findPort(connection.to, in)) return false;
  } catch (const ToolError& e) {
    // An end that does not answer: on many hosts, say which connection waits for it.
    throw ToolError("connection on line " + std::to_string(connection.line) + " (" + connection.from +
                    " -> " + connection.to + "): " + e.what());
  }
  // The call stands left of || on purpose: the other way round, a `changed` that is already true
  // would skip the connecting.
  changed = ensureConnected(connection, out, in) || changed;
  return true;
}

int SystemWiring::apply() {
  int changes = applyConfiguration();
  std::vector<const SystemFile::Connection*> pending;
  for (const auto& connection : system_.connections) {
    // A connection belongs to the process of its sending end, so two wirings with separate scopes
    // do not both make it.
    if (!owns(processOf(connection.from))) continue;
    if (!scope_.remoteConnections && !owns(processOf(connection.to))) continue;
    // Points into system_.connections, so the system file must not change while apply() runs.
    pending.push_back(&connection);
  }
  auto connectReady = [&] {
    for (auto it = pending.begin(); it != pending.end();) {
      bool changed = false;
      if (connectIfReady(**it, changed)) {
        if (changed) ++changes;
        // erase() returns the following element, hence no ++ on this branch.
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
  };
  // Waits for the ports of the pending connections that touch `qualified`, made by its activation.
  auto awaitPortsOf = [&](const std::string& qualified) {
    Backoff backoff(system_.portWaitMs);
    while (true) {
      bool waiting = false;
      for (const auto* connection : pending) {
        for (const std::string* end : {&connection->from, &connection->to}) {
          // The added dot keeps ctl/Motor1 from matching the ports of ctl/Motor10.
          if (end->rfind(qualified + ".", 0) != 0) continue;
          Port port;
          if (!findPort(*end, port)) waiting = true;
        }
      }
      // Running out of time is not an error here: the connection stays pending and gets another
      // wait after the last activation.
      if (!waiting || backoff.expired()) return;
      backoff.pause();
    }
  };

  // Connects the ports that exist already, so those links are in place before the first
  // activation.
  connectReady();
  for (const auto& qualified : system_.activationOrder()) {
    const SystemFile::Component* component = system_.findComponent(qualified);
    if (!component->activate || !owns(processOf(qualified))) continue;
    const Component c = resolver_.component(addressOf(qualified));
    // A component that is already active is neither activated nor waited for, which keeps a second
    // apply() free of changes.
    if (c.state != RTC::ACTIVE_STATE) {
      const RTC::ReturnCode_t rc = remote(c.site, resolver_.timeoutMs(), [&] { return c.ref->activate(); });
      const RTC::LifeCycleState state =
          remote(c.site, resolver_.timeoutMs(), [&] { return c.ref->get_state(); });
      // The return code alone does not settle it: the state is read back, and both must agree
      // before the activation counts.
      if (rc != RTC::RTC_OK || state != RTC::ACTIVE_STATE) {
        CORBA::String_var reason =
            remote(c.site, resolver_.timeoutMs(), [&] { return c.ref->get_last_error(); });
        throw ToolError(
            "activating " + qualified + " (line " + std::to_string(component->line) + ") failed: " +
            (std::string(reason.in()).empty() ? std::string(RTC::toString(rc)) : std::string(reason.in())) +
            "; it is " + RTC::toString(state));
      }
      report_("activated " + qualified);
      ++changes;
      awaitPortsOf(qualified);
    }
    // Runs after the port wait, so new links are made before the next component in the order
    // starts.
    connectReady();
  }
  if (!pending.empty()) {
    Backoff backoff(system_.portWaitMs);
    while (!pending.empty() && !backoff.expired()) {
      // Pauses first, because connectReady() has only just found these ports missing.
      backoff.pause();
      connectReady();
    }
  }
  if (!pending.empty()) {
    const SystemFile::Connection& c = *pending.front();
    Port port;
    // Names the receiving port only if the sending one exists; when both are missing, the sending
    // one is named.
    const std::string missing = findPort(c.from, port) ? c.to : c.from;
    throw ToolError("connection on line " + std::to_string(c.line) + " (" + c.from + " -> " + c.to +
                    "): port " + missing + " did not appear within " + std::to_string(system_.portWaitMs) +
                    " ms (out-ports exist only while their component is active)");
  }
  return changes;
}

// Activation starts receivers before senders, so the reverse stops senders first. The scope of
// limitTo() is not consulted here; `include` is the filter.
void SystemWiring::deactivateAll(const std::function<bool(const std::string& process)>& include) {
  const std::vector<std::string> order = system_.activationOrder();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (!system_.findComponent(*it)->activate) continue;
    if (include && !include(it->substr(0, it->find('/')))) continue;
    // The handler sits inside the loop, so a process that no longer answers does not keep the
    // remaining components active.
    try {
      const Component c = resolver_.component(addressOf(*it));
      if (c.state != RTC::ACTIVE_STATE) continue;
      remote(c.site, resolver_.timeoutMs(), [&] { return c.ref->deactivate(); });
      report_("deactivated " + *it);
    } catch (const ToolError& e) {
      report_("cannot deactivate " + *it + ": " + e.what());
    }
  }
}

}  // namespace vantrel::tools
