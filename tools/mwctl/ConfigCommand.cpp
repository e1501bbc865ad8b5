// config get|set: a component's configuration parameters.
#include <CLI/CLI.hpp>

#include <memory>

#include "middleware/NVUtil.h"
#include "tools/mwctl/Context.h"
#include "tools/mwctl/TextTable.h"

namespace mwctl {
namespace {

struct ConfigOptions {
  std::string component;
  std::string key;
  std::string value;
};

std::vector<std::pair<std::string, std::string>> readConfiguration(Context& ctx, const Component& c) {
  SDOPackage::NVList_var list = remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_configuration(); });
  std::vector<std::pair<std::string, std::string>> values;
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    const std::string name = list[i].name.in();
    values.emplace_back(name, NVUtil::toString(list.in(), name.c_str()));
  }
  return values;
}

std::string names(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string text;
  for (const auto& v : values) text += (text.empty() ? "" : ", ") + v.first;
  return text.empty() ? "none" : text;
}

int runGet(Context& ctx, const ConfigOptions& options) {
  const Component c = ctx.resolver().component(options.component);
  const auto values = readConfiguration(ctx, c);
  nlohmann::json doc = nlohmann::json::object();
  TextTable table;
  for (const auto& [name, value] : values) {
    if (!options.key.empty() && name != options.key) continue;
    doc[name] = value;
    table.add({name, "= " + value});
  }
  if (!options.key.empty() && doc.empty()) {
    throw ToolError(c.instance + " has no configuration parameter " + options.key +
                    " (it has: " + names(values) + ")");
  }
  if (!options.key.empty() && !ctx.json()) {
    ctx.emit(doc, doc[options.key].get<std::string>());
  } else {
    ctx.emit(doc, table.empty() ? c.instance + " has no configuration parameters\n" : table.render());
  }
  return 0;
}

int runSet(Context& ctx, const ConfigOptions& options) {
  const Component c = ctx.resolver().component(options.component);
  try {
    c.ref->set_configuration(options.key.c_str(), options.value.c_str());
  } catch (const RTC::InvalidConfiguration& e) {
    throw ToolError(c.instance + " refused " + options.key + "=" + options.value + ": " + e.reason.in());
  } catch (const CORBA::Exception& e) {
    throw ToolError(describeFailure(e, c.site, ctx.timeoutMs()));
  }
  ctx.emit({{"address", c.display}, {"key", options.key}, {"value", options.value}},
           c.instance + ": " + options.key + " = " + options.value);
  return 0;
}

}  // namespace

void addConfigCommand(CLI::App& app, Action& action) {
  CLI::App* config = app.add_subcommand("config", "read or change a component's configuration parameters");
  config->require_subcommand(1, 1);

  auto get = std::make_shared<ConfigOptions>();
  CLI::App* getCmd = config->add_subcommand("get", "print the parameters (or one) with their current values");
  getCmd->add_option("component", get->component, "component address")->required()->type_name("COMP");
  getCmd->add_option("key", get->key, "one parameter; all when absent")->type_name("KEY");
  getCmd->callback([get, &action] { action = [get](Context& ctx) { return runGet(ctx, *get); }; });

  auto set = std::make_shared<ConfigOptions>();
  CLI::App* setCmd = config->add_subcommand(
      "set",
      "change a parameter; the component applies it between two cycles, or refuses it with the reason");
  setCmd->add_option("component", set->component, "component address")->required()->type_name("COMP");
  setCmd->add_option("key", set->key, "parameter name")->required()->type_name("KEY");
  setCmd->add_option("value", set->value, "new value")->required()->type_name("VALUE");
  setCmd->footer("Some parameters take effect at the next activation (Vantrel's BranchNum, for one).");
  setCmd->callback([set, &action] { action = [set](Context& ctx) { return runSet(ctx, *set); }; });
}

}  // namespace mwctl
