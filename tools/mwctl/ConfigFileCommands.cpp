/*
 * Writes a component's configuration as YAML and sets it again from such a file. Dump nests the
 * values under instance name, conf and set name, and load walks the same levels, so a change to
 * the layout has to be made on both sides. Load reads and checks the whole section before it sends
 * the first value, then sends the values one by one and counts refusals instead of stopping at
 * them. The section is found by instance name, so a dump fits only a component of the same name.
 */
#include "tools/mwctl/ConfigFileCommands.h"

#include <yaml-cpp/yaml.h>
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "middleware/base/NVUtil.h"

namespace vantrel::tools {
namespace {

// The set a running component shows: the one in force, which a manager's file names "default".
constexpr const char* kSetInForce = "default";

struct FileOptions {
  std::string component;
  std::string file;
};

// Returns name and text pairs in the order the component lists them, which is also their order in
// the dumped file.
std::vector<std::pair<std::string, std::string>> configuration(Context& ctx, const Component& c) {
  SDOPackage::NVList_var list = remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_configuration(); });
  std::vector<std::pair<std::string, std::string>> values;
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    const std::string name = list[i].name.in();
    values.emplace_back(name, NVUtil::toString(list.in(), name.c_str()));
  }
  return values;
}

// Prints directly instead of through ctx.emit, so the output is YAML even when JSON was asked for.
int runDump(Context& ctx, const FileOptions& options) {
  const Component c = ctx.resolver().component(options.component);
  YAML::Emitter out;
  out << YAML::Comment("mwctl config dump " + options.component) << YAML::BeginMap << YAML::Key << c.instance
      << YAML::Value << YAML::BeginMap << YAML::Key << "conf" << YAML::Value << YAML::BeginMap << YAML::Key
      << kSetInForce << YAML::Value << YAML::BeginMap;
  for (const auto& [name, value] : configuration(ctx, c)) {
    // Quoted: every value is a text to the component, "1.0" stays "1.0".
    out << YAML::Key << name << YAML::Value << YAML::DoubleQuoted << value;
  }
  // One EndMap for each open level, from the inside out: the set, conf, the instance, the
  // document.
  out << YAML::EndMap << YAML::EndMap << YAML::EndMap << YAML::EndMap;
  std::cout << out.c_str() << "\n";
  return 0;
}

// The KEY: VALUE pairs of `instance`'s set in force in the file; ToolError naming what is off.
std::vector<std::pair<std::string, std::string>> valuesInFile(const std::string& path,
                                                              const std::string& instance) {
  YAML::Node root;
  // BadFile derives from YAML::Exception and has to be caught first to give its own message. The
  // parser counts lines from 0, hence the + 1.
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::BadFile&) {
    throw ToolError("cannot read " + path);
  } catch (const YAML::Exception& e) {
    throw ToolError(path + ": not YAML (line " + std::to_string(e.mark.line + 1) + ": " + e.msg + ")");
  }
  // Indexing a scalar document would throw inside yaml-cpp. An empty file or a plain text becomes
  // a null node here and is reported as having no section.
  const YAML::Node component = root.IsMap() ? root[instance] : YAML::Node();
  if (!component.IsMap() || !component["conf"].IsMap()) {
    throw ToolError(path + " has no " + instance + ": conf: section (write one with mwctl config dump)");
  }
  std::vector<std::pair<std::string, std::string>> values;
  // A set of another name fails the whole file, even when "default" stands next to it; nothing has
  // been sent to the component by then.
  for (const auto& set : component["conf"]) {
    const std::string setName = set.first.as<std::string>();
    if (setName != kSetInForce) {
      throw ToolError(path + ": " + instance + ".conf." + setName +
                      ": a running component takes the set in force only (" + kSetInForce + ")");
    }
    if (!set.second.IsMap()) throw ToolError(path + ": " + instance + ".conf." + setName + " is not a map");
    for (const auto& entry : set.second) {
      // Turns down lists and maps, and also a key with nothing after its colon, which YAML reads
      // as null and not as a scalar.
      if (!entry.second.IsScalar()) {
        throw ToolError(path + ": " + instance + ".conf." + setName + "." + entry.first.as<std::string>() +
                        " is not a single value");
      }
      values.emplace_back(entry.first.as<std::string>(), entry.second.as<std::string>());
    }
  }
  return values;
}

// There is no rollback: values accepted before a refusal or a failed call stay set.
int runLoad(Context& ctx, const FileOptions& options) {
  const Component c = ctx.resolver().component(options.component);
  const auto values = valuesInFile(options.file, c.instance);
  std::size_t refused = 0;
  nlohmann::json refusals = nlohmann::json::array();
  for (const auto& [key, value] : values) {
    try {
      // A refusal is recorded and the loop goes on to the next value. Any other CORBA failure ends
      // the load, since it concerns the call and not the value.
      c.ref->set_configuration(key.c_str(), value.c_str());
    } catch (const RTC::InvalidConfiguration& e) {
      ++refused;
      refusals.push_back({{"key", key}, {"value", value}, {"reason", e.reason.in()}});
      std::cerr << "mwctl: " << c.instance << " refused " << key << "=" << shortened(value) << ": "
                << e.reason.in() << "\n";
    } catch (const CORBA::Exception& e) {
      throw ToolError(describeFailure(e, c.site, ctx.timeoutMs()));
    }
  }
  // With five values and one refused, the text reads "loaded 4 of 5 values ... (1 refused)" and
  // the status is 1.
  ctx.emit({{"address", c.display},
            {"file", options.file},
            {"applied", values.size() - refused},
            {"refused", refusals}},
           "loaded " + std::to_string(values.size() - refused) + " of " + std::to_string(values.size()) +
               " values from " + options.file + " into " + c.instance +
               (refused == 0 ? std::string() : " (" + std::to_string(refused) + " refused)"));
  return refused == 0 ? 0 : 1;
}

}  // namespace

// Takes the parent command, so dump and load become its subcommands. The option structs are shared
// with the stored actions, which run after this function has returned.
void addConfigFileCommands(CLI::App& config, Action& action) {
  auto dump = std::make_shared<FileOptions>();
  CLI::App* dumpCmd =
      config.add_subcommand("dump", "print the configuration as YAML, to load it again later");
  dumpCmd->add_option("component", dump->component, "component address")->required()->type_name("COMP");
  dumpCmd->footer(
      "INSTANCE: conf: default: KEY: \"VALUE\", the values in force: the layout of the manager's --config\n"
      "file too. mwctl config dump COMP > f.yaml; mwctl config load COMP f.yaml");
  dumpCmd->callback([dump, &action] { action = [dump](Context& ctx) { return runDump(ctx, *dump); }; });

  auto load = std::make_shared<FileOptions>();
  CLI::App* loadCmd = config.add_subcommand("load", "set every value of a YAML file made by config dump");
  loadCmd->add_option("component", load->component, "component address")->required()->type_name("COMP");
  // ExistingFile rejects a missing path while parsing; a file that exists but cannot be opened is
  // reported later by valuesInFile.
  loadCmd->add_option("file", load->file, "the YAML file")
      ->required()
      ->check(CLI::ExistingFile)
      ->type_name("FILE");
  loadCmd->footer(
      "Each value is set as config set does; each refusal is one line on standard error, and a refused text\n"
      "puts its parameter back to its default. Exit status 1 when any value was refused.");
  loadCmd->callback([load, &action] { action = [load](Context& ctx) { return runLoad(ctx, *load); }; });
}

}  // namespace vantrel::tools
