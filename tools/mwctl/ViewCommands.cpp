// list, show, graph: what runs, how it is wired.
#include <CLI/CLI.hpp>

#include <map>
#include <memory>
#include <sstream>

#include "middleware/base/NVUtil.h"
#include "middleware/component/RTObject.h"
#include "tools/client/Address.h"
#include "tools/client/PortViews.h"
#include "tools/client/TextTable.h"
#include "tools/mwctl/Context.h"
#include "tools/mwctl/CounterReport.h"
#include "tools/mwctl/StatisticsCache.h"

namespace vantrel::tools {
namespace {

// Used by both list and graph, which take the same arguments.
struct ListOptions {
  std::vector<std::string> targets;
  std::vector<std::string> types;
};

// Builds the JSON document and the text table in one pass and hands both to ctx.emit, so a field
// added to one usually belongs in the other too.
int runList(Context& ctx, const ListOptions& options) {
  const Listing listing = collectComponents(ctx.resolver(), options.targets, options.types);
  nlohmann::json doc = nlohmann::json::array();
  TextTable table;
  table.add({"ADDRESS", "TYPE", "STATE", "PROCESS"});
  for (const auto& c : listing.components) {
    RTC::ComponentProfile_var profile =
        remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_component_profile(); });
    // Empty when the component's properties name no process: the JSON entry then has no "process"
    // key, and the table shows "?".
    const std::string process = NVUtil::toString(profile->properties, "manager.process");
    nlohmann::json entry = {{"address", c.display},
                            {"instance", c.instance},
                            {"type", profile->type_name.in()},
                            {"state", RTC::toString(c.state)}};
    if (!process.empty()) entry["process"] = process;
    doc.push_back(std::move(entry));
    table.add({c.display, profile->type_name.in(), RTC::toString(c.state), process.empty() ? "?" : process});
  }
  for (const auto& [path, reason] : listing.unreachable) {
    doc.push_back({{"address", path}, {"state", "UNREACHABLE"}, {"reason", reason}});
    table.add({path, "?", "UNREACHABLE (" + reason + ")"});
  }
  // The message replaces the table only if nothing was found and nothing failed; with unreachable
  // addresses alone, the table still appears and gives their reasons.
  ctx.emit(doc, listing.components.empty() && listing.unreachable.empty() ? "no components found\n"
                                                                          : table.render());
  return 0;
}

// The other components of the process `self` runs in: those found at its endpoint (searched for the
// known types, its own and `types`) whose manager names the same process. An endpoint on a loopback or
// private address may be another machine's from here; the process name (HOST:PID) tells them apart.
std::vector<std::string> sharingProcess(Resolver& resolver, const Component& self,
                                        std::vector<std::string> types, const std::string& process,
                                        const std::string& endpoint, std::string& why) {
  // An empty result has two meanings: with why untouched, no neighbour was confirmed; with why
  // set, the search itself failed and the neighbours are unknown. runShow words its process line
  // accordingly.
  std::vector<std::string> others;
  std::vector<Component> found;
  try {
    // A reference with no plain IIOP address is reachable over TLS only: search the endpoint so.
    const bool tls = processAddressOf(self.ref.in()).empty();
    found = resolver.probe(endpoint, probeTypes(types), tls ? "corbaloc:ssliop:" : "corbaloc::");
  } catch (const ToolError& e) {
    why = e.what();
    return others;
  }
  for (const auto& other : found) {
    // The search can find the component itself too; it is recognised by its instance name.
    if (other.instance == self.instance) continue;
    try {
      RTC::ComponentProfile_var profile =
          remote(other.site, resolver.timeoutMs(), [&] { return other.ref->get_component_profile(); });
      // Being found at the endpoint is not enough: the neighbour must report the same process name
      // as well.
      if (NVUtil::toString(profile->properties, "manager.process") == process)
        others.push_back(other.instance);
    } catch (const ToolError&) {
      // Gone since the search found it: not a neighbour any more.
    }
  }
  return others;
}

// Gives "A, B" for two names and an empty string for none.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

struct ShowOptions {
  std::string component;
  bool properties = false;
  std::vector<std::string> types;
};

// Gathers the replies first, then fills a JSON document and a text stream side by side and emits
// both at the very end. A remote call that throws on the way therefore leaves no half-written
// report.
int runShow(Context& ctx, const ShowOptions& options) {
  Resolver& resolver = ctx.resolver();
  const Component c = resolver.component(options.component);
  const int timeout = ctx.timeoutMs();
  // The _var types own the replies and free them when the function ends, so pointers taken from
  // them with in() must not be kept any longer.
  RTC::ComponentProfile_var profile = remote(c.site, timeout, [&] { return c.ref->get_component_profile(); });
  RTC::ExecutionContextProfile_var ec =
      remote(c.site, timeout, [&] { return c.ref->get_execution_context(); });
  CORBA::String_var lastError = remote(c.site, timeout, [&] { return c.ref->get_last_error(); });
  SDOPackage::NVList_var config = remote(c.site, timeout, [&] { return c.ref->get_configuration(); });
  const std::vector<PortView> ports = describePorts(resolver, c);

  nlohmann::json doc = {{"address", c.display},
                        {"instance", profile->instance_name.in()},
                        {"type", profile->type_name.in()},
                        {"description", profile->description.in()},
                        {"version", profile->version.in()},
                        {"vendor", profile->vendor.in()},
                        {"category", profile->category.in()},
                        {"state", RTC::toString(c.state)},
                        {"last_error", lastError.in()},
                        {"execution_context", {{"kind", ec->kind.in()}, {"rate_hz", ec->rate}}}};
  nlohmann::json configDoc = nlohmann::json::object();
  TextTable configTable;
  for (CORBA::ULong i = 0; i < config->length(); ++i) {
    const std::string name = config[i].name.in();
    const std::string value = NVUtil::toString(config.in(), name.c_str());
    configDoc[name] = value;
    configTable.add({name, "= " + value});
  }
  doc["configuration"] = configDoc;

  std::ostringstream text;
  text << c.instance << " at " << c.display << "\n";
  TextTable head;
  head.add({"type", std::string(profile->type_name.in()) + " " + profile->version.in() + " (" +
                        profile->vendor.in() + ", " + profile->category.in() + ")"});
  head.add({"description", profile->description.in()});
  head.add({"state", RTC::toString(c.state)});
  // The text has this row only when there is an error to show, while the JSON carries "last_error"
  // in either case, empty or not.
  if (std::string(lastError.in()).size() > 0) head.add({"last error", lastError.in()});
  std::ostringstream rate;
  rate << ec->rate;
  // The rate is printed for a periodic context only, as in "periodic 100 Hz"; the JSON has
  // "rate_hz" for any kind.
  head.add({"context", std::string(ec->kind.in()) +
                           (std::string(ec->kind.in()) == "periodic" ? " " + rate.str() + " Hz" : "")});
  const std::string process = NVUtil::toString(profile->properties, "manager.process");
  const std::string endpoint = NVUtil::toString(profile->properties, "manager.endpoint");
  // The component's own type comes first, so neighbours of the same type are looked for even
  // without --type.
  std::vector<std::string> types = {profile->type_name.in()};
  types.insert(types.end(), options.types.begin(), options.types.end());
  if (!process.empty()) {
    std::string why;
    // An endpoint that is not HOST:PORT is not searched. The line then shows the process and
    // endpoint with no word on neighbours, because others and why both stay empty.
    const std::vector<std::string> others = isHostPort(endpoint)
                                                ? sharingProcess(resolver, c, types, process, endpoint, why)
                                                : std::vector<std::string>{};
    std::string line = process + " at " + endpoint;
    if (!others.empty()) line += " (shared with " + joined(others) + ")";
    if (!why.empty()) line += " (others unknown: " + why + ")";
    head.add({"process", line});
    doc["process"] = process;
    doc["endpoint"] = endpoint;
    doc["shared_with"] = others;
  }
  text << head.render("  ");
  text << "  configuration\n" << (configTable.empty() ? "    (none)\n" : configTable.render("    "));

  text << "  ports\n";
  nlohmann::json portsDoc = nlohmann::json::array();
  if (ports.empty()) text << "    (none)\n";
  // Made once, outside the loops, so that the lookups for all ports go through the same cache.
  StatisticsCache counters(resolver);
  for (const auto& view : ports) {
    nlohmann::json connectors = nlohmann::json::array();
    text << "    " << view.port.name << "  " << (view.port.type.empty() ? "Port" : view.port.type) << "  "
         << view.connectors.size() << (view.connectors.size() == 1 ? " connector" : " connectors") << "\n";
    TextTable connectorTable;
    const bool out = view.port.type == "DataOutPort";
    for (const auto& connector : view.connectors) {
      // Its health, from whichever end makes the connector's calls.
      const StatisticsCache::Entry counted = counters.find(c, connector);
      nlohmann::json connectorDoc = toJson(connector);
      std::string health;
      // A connector whose counters cannot be had keeps its line and its JSON entry; the reason
      // takes the place of the health.
      if (counted.stats != nullptr) {
        health = healthText(counted.stats->health);
        connectorDoc["health"] = healthJson(counted.stats->health);
        connectorDoc["counted_by"] = counted.countedBy;
      } else {
        health = "health unknown: " + counted.why;
        connectorDoc["health"] = {{"state", "unknown"}, {"reason", counted.why}};
      }
      connectors.push_back(std::move(connectorDoc));
      // The arrow shows which way samples flow, seen from this port: "->" for an out-port, "<-"
      // for a port of any other type. It says nothing about which side makes the calls.
      connectorTable.add(
          {connector.id, describeKind(connector), (out ? "-> " : "<- ") + connector.peerName, health});
    }
    text << connectorTable.render("      ");
    portsDoc.push_back({{"name", view.port.name}, {"type", view.port.type}, {"connectors", connectors}});
  }
  doc["ports"] = portsDoc;

  // The JSON always has the properties; --properties decides only whether the text shows them.
  nlohmann::json propertiesDoc = nlohmann::json::object();
  TextTable propertyTable;
  for (CORBA::ULong i = 0; i < profile->properties.length(); ++i) {
    const std::string name = profile->properties[i].name.in();
    const std::string value = NVUtil::toString(profile->properties, name.c_str());
    propertiesDoc[name] = value;
    propertyTable.add({name, "= " + value});
  }
  doc["properties"] = propertiesDoc;
  if (options.properties) text << "  properties\n" << propertyTable.render("    ");
  ctx.emit(doc, text.str());
  return 0;
}

// Graphviz record fields must not contain the characters that structure them.
std::string recordEscape(const std::string& text) {
  std::string out;
  for (char ch : text) {
    // For example, "a|b" becomes "a\|b", which Graphviz draws as one field; unescaped, the bar
    // would split it into two.
    if (ch == '{' || ch == '}' || ch == '|' || ch == '<' || ch == '>' || ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

// For ordinary labels, such as those of edges and ellipses, where braces and bars have no special
// meaning. Only the quote and the backslash could end or change the string, so only they are
// escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// Works in two passes: the first writes a node for each component and records all its ports, the
// second writes the edges. A connector may lead to a component that comes later in the listing, so
// no edge can be resolved before all the ports are known.
int runGraph(Context& ctx, const ListOptions& options) {
  Resolver& resolver = ctx.resolver();
  const Listing listing = collectComponents(resolver, options.targets, options.types);

  struct KnownPort {
    RTC::Port_ptr ref;  // lent by the views below
    std::string node;   // "c0:p1"
    bool out;
  };
  // Owns the port references that known only borrows, so it must live as long as known is used.
  // When the outer vector grows, it moves the inner ones and their elements stay where they are.
  std::vector<std::vector<PortView>> views;
  std::vector<KnownPort> known;
  std::ostringstream dot;
  dot << "digraph components {\n  rankdir=LR;\n  node [shape=record, fontname=\"Helvetica\"];\n"
      << "  edge [fontname=\"Helvetica\", fontsize=10];\n";
  for (std::size_t i = 0; i < listing.components.size(); ++i) {
    const Component& c = listing.components[i];
    views.push_back(describePorts(resolver, c));
    // The index makes the node id, as instance names can repeat and may hold characters that DOT
    // does not accept in a plain id.
    const std::string node = "c" + std::to_string(i);
    std::string ins, outs;
    for (std::size_t p = 0; p < views.back().size(); ++p) {
      const PortView& view = views.back()[p];
      const bool out = view.port.type == "DataOutPort";
      std::string& side = out ? outs : ins;
      // The "<p1>" in front of a name is the anchor that edges address as "c0:p1". The number
      // counts through all ports of the component, so it stays unique although in-ports and
      // out-ports go to separate strings.
      side += (side.empty() ? "" : "|") + ("<p" + std::to_string(p) + "> " + recordEscape(view.port.name));
      known.push_back({view.port.ref.in(), node + ":p" + std::to_string(p), out});
    }
    // With rankdir=LR the outer braces set the fields side by side and the inner ones stack the
    // ports: in-ports on the left, then name, address and state, then out-ports on the right. A
    // side without ports is left out, so no empty box is drawn.
    std::string label = "{";
    if (!ins.empty()) label += "{" + ins + "}|";
    // The "\\n" is a line break for Graphviz and must be added after the escaping; recordEscape
    // would double its backslash.
    label += recordEscape(c.instance) + "\\n" + recordEscape(c.display) + "\\n" + RTC::toString(c.state);
    if (!outs.empty()) label += "|{" + outs + "}";
    label += "}";
    // recordEscape made the label safe inside quotes already.
    dot << "  " << node << " [label=\"" << label << "\"];\n";
  }

  // Compares object references, not names, as names can repeat across processes. A comparison that
  // throws counts as no match and the search goes on. CORBA lets _is_equivalent return false for
  // two references to the same object, and such a peer is drawn as an outside one.
  auto findKnown = [&known](RTC::Port_ptr ref) -> const KnownPort* {
    for (const auto& k : known) {
      try {
        if (ref->_is_equivalent(k.ref)) return &k;
      } catch (const CORBA::Exception&) {
      }
    }
    return nullptr;
  };
  std::map<std::string, bool> drawn;  // connector ids: both ends list each connector
  int external = 0;
  std::size_t portIndex = 0;
  for (const auto& componentViews : views) {
    for (const auto& view : componentViews) {
      // known was filled in the same order as these loops run, with one entry per port. The index
      // must therefore advance for each view, even one without connectors, or the edges after it
      // would start at the wrong ports.
      const KnownPort& self = known[portIndex++];
      for (const auto& connector : view.connectors) {
        // The first lookup of an id creates it as false. The port that comes first in the listing
        // draws the edge, and the same connector seen from its other end is then skipped.
        if (drawn[connector.id]) continue;
        drawn[connector.id] = true;
        std::string peerNode;
        // The nil test comes first because findKnown calls a method on the reference; a connector
        // without a peer reference goes straight to the dashed ellipse.
        const KnownPort* peer = CORBA::is_nil(connector.peer) ? nullptr : findKnown(connector.peer.in());
        if (peer != nullptr) {
          peerNode = peer->node;
        } else {
          // The "x" keeps these ids apart from the "c" ids of listed components. The number grows
          // with each such connector, so one outside peer reached through two connectors appears
          // as two ellipses.
          peerNode = "x" + std::to_string(external++);
          dot << "  " << peerNode << " [shape=ellipse, style=dashed, label=" << quoted(connector.peerName)
              << "];\n";
        }
        // Samples flow from the out-port to the in-port, whichever side pushes or pulls.
        const std::string& from = self.out ? self.node : peerNode;
        const std::string& to = self.out ? peerNode : self.node;
        dot << "  " << from << " -> " << to << " [label=" << quoted(describeKind(connector)) << "];\n";
      }
    }
  }
  dot << "}\n";

  nlohmann::json doc = {{"dot", dot.str()}};
  ctx.emit(doc, dot.str());
  return 0;
}

}  // namespace

// Each subcommand follows the same pattern: its options sit in a shared_ptr, because CLI11 fills
// them after this function has returned, and its callback only stores a function in action for the
// caller to run with a Context. action is held by reference, so it must outlive the parsing.
void addViewCommands(CLI::App& app, Action& action) {
  auto list = std::make_shared<ListOptions>();
  CLI::App* listCmd = app.add_subcommand("list",
                                         "components at addresses (HOST:PORT: every component its "
                                         "directory lists) or in the naming service");
  listCmd
      ->add_option(
          "targets", list->targets,
          "HOST:PORT, component addresses; none: the naming service (--naming), else 127.0.0.1:2810-2812")
      ->type_name("ADDRESS");
  listCmd
      ->add_option("--type", list->types,
                   "a process that serves no directory (an older build): also look there for TYPE0, "
                   "TYPE1, ... (Vantrel, OdomSource and OdomSink always)")
      ->type_name("TYPE");
  listCmd->footer(
      "Each process serves a directory of its components at HOST:PORT/Directory; list reads it. The naming\n"
      "service lists every bound component.");
  listCmd->callback([list, &action] { action = [list](Context& ctx) { return runList(ctx, *list); }; });

  auto show = std::make_shared<ShowOptions>();
  CLI::App* showCmd = app.add_subcommand("show",
                                         "a component: profile, state, process, execution context, "
                                         "configuration, ports, connectors and their health");
  showCmd->add_option("component", show->component, "component address")->required()->type_name("COMP");
  showCmd->add_flag("--properties", show->properties, "also print the component's whole property tree");
  showCmd
      ->add_option("--type", show->types,
                   "also look for instances TYPE0, TYPE1, ... among the components of its process")
      ->type_name("TYPE");
  showCmd->footer(
      "Each connector line ends in its health: flowing, idle, or failing since TIME (N calls): REASON,\n"
      "as counted by the end that makes its calls (the out-port for push, the in-port for pull; mwctl\n"
      "stats for the numbers). process: HOST:PID at the manager's endpoint, and the other components\n"
      "found there (of the known types, its own and --type) that run in the same process.");
  showCmd->callback([show, &action] { action = [show](Context& ctx) { return runShow(ctx, *show); }; });

  // A separate ListOptions, so that values parsed for list and for graph never mix although the
  // type is the same.
  auto graph = std::make_shared<ListOptions>();
  CLI::App* graphCmd = app.add_subcommand(
      "graph", "components and connections as Graphviz DOT (mwctl graph | dot -Tpng -o graph.png)");
  graphCmd->add_option("targets", graph->targets, "as for list")->type_name("ADDRESS");
  graphCmd->add_option("--type", graph->types, "as for list")->type_name("TYPE");
  graphCmd->footer("Peers outside the listed components appear as dashed ellipses.");
  graphCmd->callback([graph, &action] { action = [graph](Context& ctx) { return runGraph(ctx, *graph); }; });
}

}  // namespace vantrel::tools
