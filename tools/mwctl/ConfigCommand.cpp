// config get|set: a component's configuration parameters.
#include <CLI/CLI.hpp>

#include <memory>

#include "middleware/base/NVUtil.h"
#include "tools/client/TextTable.h"
#include "tools/mwctl/Context.h"
#include "tools/mwctl/ParameterDescriptions.h"

namespace vantrel::tools {
namespace {

// Shared by get, describe and set. An empty key makes get print all parameters; describe reads
// only component, and value serves set alone.
struct ConfigOptions {
  std::string component;
  std::string key;
  std::string value;
};

using Values = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the list. The value is looked up by name, not taken from the entry at index
// i.
Values toValues(const SDOPackage::NVList& list) {
  Values values;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const std::string name = list[i].name.in();
    values.emplace_back(name, NVUtil::toString(list, name.c_str()));
  }
  return values;
}

// Returns the configured texts, which can differ from what the component works with;
// readValuesInForce gives the other side.
Values readConfiguration(Context& ctx, const Component& c) {
  SDOPackage::NVList_var list = remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_configuration(); });
  return toValues(list.in());
}

// A second remote call, separate from readConfiguration, so the two results are not one snapshot:
// a change made between the calls can show up as a difference.
Values readValuesInForce(Context& ctx, const Component& c) {
  SDOPackage::NVList_var list =
      remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_configuration_in_force(); });
  return toValues(list.in());
}

// Returns empty both for a name that is not listed and for one held as an empty text. Callers take
// empty as nothing to report.
std::string inForce(const Values& values, const std::string& name) {
  for (const auto& v : values) {
    if (v.first == name) return v.second;
  }
  return std::string();
}

// The word "none" keeps the error in runGet readable for a component without parameters: "(it has:
// none)".
std::string names(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string text;
  for (const auto& v : values) text += (text.empty() ? "" : ", ") + v.first;
  return text.empty() ? "none" : text;
}

// Fetches both lists whole even for a single key, because the error for an unknown key names the
// parameters that do exist.
int runGet(Context& ctx, const ConfigOptions& options) {
  const Component c = ctx.resolver().component(options.component);
  const auto values = readConfiguration(ctx, c);
  const auto force = readValuesInForce(ctx, c);
  nlohmann::json doc = nlohmann::json::object();
  nlohmann::json differing = nlohmann::json::object();
  TextTable table;
  for (const auto& [name, value] : values) {
    if (!options.key.empty() && name != options.key) continue;
    doc[name] = value;
    // A text the conversion read only in part ("7abc") is shown with what it became.
    const std::string held = inForce(force, name);
    // With "7abc" configured and "7" in force, the row reads "= 7abc (in force: 7)" and differing
    // gets name: "7". Equal or unlisted values give the short row.
    if (!held.empty() && held != value) {
      differing[name] = held;
      table.add({name, "= " + value, "(in force: " + held + ")"});
    } else {
      table.add({name, "= " + value});
    }
  }
  // An entry in differing comes only with one in doc, so adding it here cannot hide an unknown key
  // from the test that follows.
  if (!differing.empty()) doc["in_force"] = differing;
  if (!options.key.empty() && doc.empty()) {
    throw ToolError(c.instance + " has no configuration parameter " + options.key +
                    " (it has: " + names(values) + ")");
  }
  // One key in text mode prints the bare value, without name or equals sign. The lookup in doc
  // cannot miss, as an unmatched key has already thrown. JSON output for one key goes through the
  // other branch, where doc holds just that key.
  if (!options.key.empty() && !ctx.json()) {
    const std::string held = inForce(force, options.key);
    const std::string text = doc[options.key].get<std::string>();
    ctx.emit(doc, held.empty() || held == text ? text : text + " (in force: " + held + ")");
  } else {
    ctx.emit(doc, table.empty() ? c.instance + " has no configuration parameters\n" : table.render());
  }
  return 0;
}

int runDescribe(Context& ctx, const ConfigOptions& options) {
  const Component c = ctx.resolver().component(options.component);
  const auto parameters = describeParameters(ctx, c);
  nlohmann::json list = nlohmann::json::array();
  TextTable table;
  // The heading row means the table is never empty, so the check for "no configuration parameters"
  // below looks at parameters instead.
  table.add({"PARAMETER", "TYPE", "DEFAULT", "VALUE", "RANGE", "WORKS IN", "DESCRIPTION"});
  auto cell = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  for (const auto& p : parameters) {
    list.push_back({{"name", p.name},
                    {"type", p.type},
                    {"default", p.defaultText},
                    {"value", p.value},
                    {"range", p.range},
                    {"usable", p.usable},
                    {"outside_usable", p.outside},
                    {"description", p.description}});
    // Gaps are filled for the table only: an empty range reads "any" and other empty cells "-",
    // while the JSON above keeps the empty texts.
    table.add({p.name, cell(p.type), cell(p.defaultText), cell(p.value),
               cell(p.range.empty() ? "any" : p.range), cell(p.usable), p.description});
  }
  ctx.emit({{"address", c.display}, {"parameters", list}},
           parameters.empty() ? c.instance + " has no configuration parameters\n" : table.render());
  return 0;
}

// The order matters: the warning is worked out first, then the value is set, then the value in
// force is read back for the report.
int runSet(Context& ctx, const ConfigOptions& options) {
  const Component c = ctx.resolver().component(options.component);
  // Read before the change so that the warning speaks of the parameter the set was refused or
  // accepted against.
  std::string warning;
  // A key the component does not list leaves the warning empty, and the set call still goes out,
  // so the component itself decides on it.
  for (const auto& p : describeParameters(ctx, c)) {
    if (p.name == options.key) warning = outsideUsableWarning(p, options.value);
  }
  // InvalidConfiguration is itself a CORBA exception, so it has to be caught first; the general
  // handler would lose the component's reason.
  try {
    c.ref->set_configuration(options.key.c_str(), options.value.c_str());
  } catch (const RTC::InvalidConfiguration& e) {
    throw ToolError(c.instance + " refused " + options.key + "=" + shortened(options.value) + ": " +
                    e.reason.in());
  } catch (const CORBA::Exception& e) {
    throw ToolError(describeFailure(e, c.site, ctx.timeoutMs()));
  }
  // Read after the set has returned. With 2 requested and 1 held, the line ends in "= 2 (in force:
  // 1)" and the JSON gets in_force.
  const std::string held = inForce(readValuesInForce(ctx, c), options.key);
  nlohmann::json doc = {{"address", c.display}, {"key", options.key}, {"value", options.value}};
  std::string line = c.instance + ": " + options.key + " = " + options.value;
  if (!held.empty() && held != options.value) {
    doc["in_force"] = held;
    line += " (in force: " + held + ")";
  }
  // Goes to standard error in JSON mode as well, so standard output stays one document. A warning
  // does not change the exit status.
  if (!warning.empty()) {
    doc["warning"] = warning;
    std::cerr << "mwctl: warning: " << warning << "\n";
  }
  ctx.emit(doc, line);
  return 0;
}

}  // namespace

// Parsing runs after this function has returned, so each option struct is held by a shared_ptr
// that the callback and the stored action both copy. The callbacks only choose the action; it runs
// later, once a Context exists. They hold action by reference, so it has to outlive the parsing.
void addConfigCommand(CLI::App& app, Action& action) {
  CLI::App* config = app.add_subcommand("config", "read or change a component's configuration parameters");
  // Minimum and maximum are both one: a bare "config" is a parse error.
  config->require_subcommand(1, 1);

  auto get = std::make_shared<ConfigOptions>();
  CLI::App* getCmd = config->add_subcommand("get", "print the parameters (or one) with their current values");
  getCmd->add_option("component", get->component, "component address")->required()->type_name("COMP");
  getCmd->add_option("key", get->key, "one parameter; all when absent")->type_name("KEY");
  getCmd->callback([get, &action] { action = [get](Context& ctx) { return runGet(ctx, *get); }; });

  auto describe = std::make_shared<ConfigOptions>();
  CLI::App* describeCmd = config->add_subcommand(
      "describe",
      "print each parameter's type, default, value, range, the values that work, and what it does");
  describeCmd->add_option("component", describe->component, "component address")
      ->required()
      ->type_name("COMP");
  describeCmd->footer(
      "RANGE: a value outside it is refused (\"any\": every value that converts). WORKS IN: a value outside\n"
      "it is accepted with a warning. Ranges read LO..HI (an end may be open) or a|b|c.");
  describeCmd->callback(
      [describe, &action] { action = [describe](Context& ctx) { return runDescribe(ctx, *describe); }; });

  auto set = std::make_shared<ConfigOptions>();
  CLI::App* setCmd = config->add_subcommand(
      "set",
      "change a parameter; the component applies it between two cycles, or refuses it with the reason");
  setCmd->add_option("component", set->component, "component address")->required()->type_name("COMP");
  setCmd->add_option("key", set->key, "parameter name")->required()->type_name("KEY");
  setCmd->add_option("value", set->value, "new value")->required()->type_name("VALUE");
  setCmd->footer(
      "Some parameters take effect at the next activation (Vantrel's BranchNum, for one). A value outside\n"
      "the parameter's range is refused; one outside the values that work is accepted with a warning\n"
      "on standard error (see config describe).");
  setCmd->callback([set, &action] { action = [set](Context& ctx) { return runSet(ctx, *set); }; });
}

}  // namespace vantrel::tools
