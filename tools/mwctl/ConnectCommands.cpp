// connect, disconnect.
#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <memory>

#include "middleware/base/NVUtil.h"
#include "middleware/component/RTObject.h"
#include "middleware/connector/PublisherFactory.h"
#include "tools/client/Connection.h"
#include "tools/client/PortViews.h"
#include "tools/client/SharedReaders.h"
#include "tools/mwctl/Context.h"

namespace vantrel::tools {
namespace {

// An empty string means the option was not given. subscription, pushCall and interfaceType hold
// the spelling the transformers below put in place of the typed word, and pushRate stays the text
// as typed.
struct ConnectOptions {
  std::string out;
  std::string in;
  bool pull = false;
  std::string subscription;
  std::string pushRate;
  std::string pushCall;
  std::string interfaceType;
  std::string name;
};

// The out-port's readers as they are now, the new connector among them; "" when they do not split
// its samples, or when the port cannot say (the connect itself has succeeded).
std::string sharedReadersOf(const Port& out, int timeoutMs) {
  try {
    RTC::ConnectorProfileList_var list =
        remote(out.site, timeoutMs, [&] { return out.ref->get_connector_profiles(); });
    // A connector counts as pull only when its profile says exactly "Pull"; one without the
    // property counts as push. Two pull connectors and one push connector give pull 2, push 1.
    int push = 0;
    int pull = 0;
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      (NVUtil::toString(list[i].properties, "dataport.dataflow_type") == "Pull" ? pull : push) += 1;
    }
    return sharedReadersProblem(push, pull);
  } catch (const ToolError&) {
    return "";
  }
}

// Contradictory options are refused before either port is resolved, so such a call changes
// nothing. The note about shared readers comes after the connection and does not affect the exit
// status.
int runConnect(Context& ctx, const ConnectOptions& options) {
  if (options.pull && (!options.subscription.empty() || !options.pushRate.empty())) {
    throw ToolError("--subscription and --push-rate apply to push connectors, not --pull");
  }
  if (options.pull && !options.pushCall.empty())
    throw ToolError("--push-call applies to push connectors, not --pull");
  // Compares the transformed spelling. An explicit corba_any together with --pull passes.
  if (options.pull && options.interfaceType == "shared_memory")
    throw ToolError("--interface shared_memory applies to push connectors, not --pull");
  Resolver& resolver = ctx.resolver();
  const Port out = resolver.port(options.out);
  const Port in = resolver.port(options.in);
  ConnectorRequest request;
  request.name = options.name;
  request.dataflow = options.pull ? "Pull" : "Push";
  // Assigned only when given, so that the request's own default interface type survives; the other
  // fields are copied even when empty.
  if (!options.interfaceType.empty()) request.interfaceType = options.interfaceType;
  request.subscription = options.subscription;
  // A rate alone implies a periodic connector. An explicit --subscription wins: flush with
  // --push-rate 10 stays "Flush" and still carries the rate.
  if (!options.pushRate.empty() && request.subscription.empty()) request.subscription = "Periodic";
  request.pushRate = options.pushRate;
  request.pushCall = options.pushCall;
  const Connection connection = connectPorts(out, in, request, ctx.timeoutMs());
  // Builds the label for the output. No options give "Push New", --push-rate 10 gives "Push
  // Periodic 10 Hz", --pull gives "Pull". "New" is filled in for display only; the request itself
  // keeps its empty subscription.
  const std::string kind =
      request.dataflow +
      (options.pull ? "" : " " + (request.subscription.empty() ? std::string("New") : request.subscription)) +
      (request.pushRate.empty() ? "" : " " + request.pushRate + " Hz") +
      (request.pushCall == RTC::PublisherFactory::kPushCallOneway ? ", oneway" : "");
  nlohmann::json doc = {
      {"connector_id", connection.id}, {"out", out.display}, {"in", in.display}, {"kind", kind}};
  const std::string shared = sharedReadersOf(out, ctx.timeoutMs());
  if (!shared.empty()) doc["note"] = out.display + " " + shared;
  ctx.emit(doc,
           "connected " + out.display + " -> " + in.display + " (" + kind + "), connector " + connection.id);
  // In text mode the note goes to standard error with the advice; in JSON mode it is the "note"
  // field, without the advice.
  if (!shared.empty() && !ctx.json()) {
    std::cerr << "mwctl: note: " << out.display << " " << shared << " -> " << kSharedReadersAdvice << "\n";
  }
  return 0;
}

// The three ways to choose connectors: peer, id and all. runDisconnect accepts exactly one of
// them.
struct DisconnectOptions {
  std::string port;
  std::string peer;
  std::string id;
  bool all = false;
};

int runDisconnect(Context& ctx, const DisconnectOptions& options) {
  // Counts the selectors used: PEER with --all gives 2 and none gives 0, and both are refused
  // before anything remote is called.
  const int given = (options.peer.empty() ? 0 : 1) + (options.id.empty() ? 0 : 1) + (options.all ? 1 : 0);
  if (given != 1) throw ToolError("disconnect takes exactly one of PEER, --id ID, --all");
  Resolver& resolver = ctx.resolver();
  const Port port = resolver.port(options.port);
  // One reading of the port's connectors serves the whole command. The choice is completed on it
  // before the first disconnect, so removals do not disturb the loop that chooses.
  RTC::ConnectorProfileList_var connectors =
      remote(port.site, ctx.timeoutMs(), [&] { return port.ref->get_connector_profiles(); });

  std::vector<ConnectorView> chosen;
  std::string ids;
  Port peer;
  if (!options.peer.empty()) peer = resolver.port(options.peer);
  for (CORBA::ULong i = 0; i < connectors->length(); ++i) {
    ConnectorView view = describeConnector(connectors[i], port.ref.in(), ctx.timeoutMs());
    // Collected for connectors that do not match as well, because the error for an unknown id
    // lists them all.
    ids += (ids.empty() ? "" : ", ") + view.id;
    bool match = options.all || view.id == options.id;
    // PEER is matched by object reference, not by name. When the comparison throws, match keeps
    // its earlier value and the loop goes on, so one bad reference does not stop the command.
    if (!options.peer.empty() && !CORBA::is_nil(view.peer)) {
      try {
        match = view.peer->_is_equivalent(peer.ref.in());
      } catch (const CORBA::Exception&) {
      }
    }
    if (match) chosen.push_back(std::move(view));
  }
  // An unknown id or peer is an error, while --all on a port without connectors succeeds and
  // reports that there were none.
  if (chosen.empty() && !options.all) {
    throw ToolError(options.peer.empty() ? "no connector " + options.id + " on " + port.display +
                                               " (its connectors: " + (ids.empty() ? "none" : ids) + ")"
                                         : port.display + " has no connector to " + peer.display);
  }

  nlohmann::json doc = nlohmann::json::array();
  std::string text;
  // Removes one connector at a time and stops at the first failure. Those removed before it stay
  // removed, and the list is not printed, since the output comes after the loop.
  for (const auto& view : chosen) {
    const RTC::ReturnCode_t rc =
        remote(port.site, ctx.timeoutMs(), [&] { return port.ref->disconnect(view.id.c_str()); });
    if (rc != RTC::RTC_OK)
      throw ToolError("disconnecting " + view.id + " from " + port.display + " failed (" + RTC::toString(rc) +
                      ")");
    // The peer's name was read into the view before the removal, so the report does not need the
    // connector any more.
    doc.push_back({{"connector_id", view.id}, {"port", port.display}, {"peer", view.peerName}});
    text += "disconnected " + view.id + " (" + port.display + " - " + view.peerName + ")\n";
  }
  // Reached only with --all. The JSON output is then an empty array.
  if (chosen.empty()) text = port.display + " had no connectors\n";
  ctx.emit(doc, text);
  return 0;
}

}  // namespace

// Each option struct lives in a shared_ptr copied into the stored action, because the action runs
// after this function has returned. Parsing writes into the struct, the callback picks the action,
// and the action reads the struct.
void addConnectCommands(CLI::App& app, Action& action) {
  auto connect = std::make_shared<ConnectOptions>();
  CLI::App* connectCmd = app.add_subcommand("connect", "connect an out-port to an in-port");
  connectCmd->add_option("out", connect->out, "the sending out-port")->required()->type_name("OUT");
  connectCmd->add_option("in", connect->in, "the receiving in-port")->required()->type_name("IN");
  connectCmd->add_flag("--pull", connect->pull,
                       "the in-port fetches once per cycle of its component (default: push)");
  // The transformer ignores case and stores the mapped word, so FLUSH arrives in runConnect as
  // "Flush". A word outside the map is a parse error.
  connectCmd
      ->add_option("--subscription", connect->subscription,
                   "push only: new (the newest sample once, in a thread per connector; the default), "
                   "flush (sent in the writer's thread), periodic (every 1/--push-rate s)")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, std::string>{{"new", "New"}, {"flush", "Flush"}, {"periodic", "Periodic"}},
          CLI::ignore_case))
      ->type_name("KIND");
  connectCmd
      ->add_option("--push-rate", connect->pushRate, "Hz of a periodic push connector (implies periodic)")
      ->type_name("HZ");
  // Both spellings come from PublisherFactory, and runConnect compares against the same oneway
  // constant, so the ", oneway" label follows if the constant changes.
  connectCmd
      ->add_option("--push-call", connect->pushCall,
                   "push only: twoway (each put waits for the peer's reply; the default) or oneway (sent "
                   "without waiting for one; see docs/oneway-push.md)")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, std::string>{{"twoway", RTC::PublisherFactory::kPushCallTwoway},
                                             {"oneway", RTC::PublisherFactory::kPushCallOneway}},
          CLI::ignore_case))
      ->type_name("CALL");
  // shared_memory maps to itself; its entry is there so that the word is accepted and brought to
  // lower case for the --pull check in runConnect.
  connectCmd
      ->add_option("--interface", connect->interfaceType,
                   "corba_any (the default: GIOP, any host) or shared_memory (push only, processes of this "
                   "host and user: a ring in shared memory; see docs/connecting-ports.md)")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, std::string>{{"corba_any", "CORBA_Any"}, {"shared_memory", "shared_memory"}},
          CLI::ignore_case))
      ->type_name("TYPE");
  connectCmd->add_option("--name", connect->name, "connector name (default: its id)");
  connectCmd->footer("A refused connection prints the port's reason and leaves nothing connected.");
  connectCmd->callback(
      [connect, &action] { action = [connect](Context& ctx) { return runConnect(ctx, *connect); }; });

  // PEER, --id and --all are all optional to the parser. The rule that exactly one is given is
  // kept in runDisconnect.
  auto disconnect = std::make_shared<DisconnectOptions>();
  CLI::App* disconnectCmd = app.add_subcommand(
      "disconnect", "remove connectors of a port: those to PEER, the one with --id, or --all");
  disconnectCmd->add_option("port", disconnect->port, "a port")->required()->type_name("PORT");
  disconnectCmd->add_option("peer", disconnect->peer, "the port at the other end")->type_name("PEER");
  disconnectCmd->add_option("--id", disconnect->id, "connector id, as connect and show print it");
  disconnectCmd->add_flag("--all", disconnect->all, "every connector of the port");
  disconnectCmd->callback([disconnect, &action] {
    action = [disconnect](Context& ctx) { return runDisconnect(ctx, *disconnect); };
  });
}

}  // namespace vantrel::tools
