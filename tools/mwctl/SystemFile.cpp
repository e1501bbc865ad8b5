/*
 * Turns the YAML text of a system into a SystemFile and writes a SystemFile back out as YAML.
 * readSystemFile loads the text and works out the directory for relative config files,
 * parseSystemText hands both to a Reader, and Reader::read fills the structure section by section
 * before it checks the references between sections. The first problem found ends the read with a
 * SystemFileError, so a caller gets either a checked system or an exception. activationOrder later
 * works on the filled structure and counts on the cycle check for an order that honours the after
 * lists.
 */
#include "tools/mwctl/SystemFile.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace mwctl {
namespace {

// Reads one file; every failure names the line it is about.
class Reader {
 public:
  // Keeps a reference to lookup, not a copy, so the caller's function object must outlive the
  // Reader. parseSystemText meets this by using a temporary Reader within one expression.
  Reader(std::string source, std::string baseDir, const ProgramLookup& lookup)
      : source_(std::move(source)), baseDir_(std::move(baseDir)), lookup_(lookup) {}

  SystemFile read(const std::string& text) {
    YAML::Node root;
    try {
      root = YAML::Load(text);
    } catch (const YAML::ParserException& e) {
      throw SystemFileError(source_ + ":" + std::to_string(e.mark.line + 1) + ": not YAML: " + e.msg);
    }
    SystemFile system;
    system.source = source_;
    // An empty file loads as a null node and is refused here too, since null is not a mapping.
    if (!root.IsMap()) fail(root, "the file must be a mapping with processes: and connections:");
    for (const auto& [key, value] : entries(root, {"processes", "connections", "settings"})) {
      if (key == "processes") readProcesses(value, system);
      if (key == "connections") readConnections(value, system);
      if (key == "settings") readSettings(value, system);
    }
    if (system.processes.empty()) fail(root, "no processes: the file names none");
    // These checks wait until the loop is done because the sections may come in any order:
    // connections: can stand above the processes: it refers to.
    checkConnections(system);
    checkActivation(system);
    return system;
  }

 private:
  [[noreturn]] void fail(const YAML::Node& node, const std::string& what) const {
    const int line = node.Mark().line >= 0 ? node.Mark().line + 1 : 1;
    throw SystemFileError(source_ + ":" + std::to_string(line) + ": " + what);
  }
  // For the checks that run after parsing, when the YAML node is gone and just the line stored in
  // the structure is left.
  [[noreturn]] void failAt(int line, const std::string& what) const {
    throw SystemFileError(source_ + ":" + std::to_string(line) + ": " + what);
  }
  static int lineOf(const YAML::Node& node) { return node.Mark().line + 1; }

  // The entries of a mapping in file order, each key checked against `allowed` and for repeats.
  std::vector<std::pair<std::string, YAML::Node>> entries(const YAML::Node& map,
                                                          const std::vector<std::string>& allowed) const {
    if (!map.IsMap()) fail(map, "expected a mapping of keys (" + join(allowed) + ")");
    std::vector<std::pair<std::string, YAML::Node>> out;
    std::set<std::string> seen;
    for (const auto& item : map) {
      const std::string key = item.first.as<std::string>();
      // An empty allowed list means that any key is accepted. pairs() uses this for set: and
      // configuration:, whose keys are free.
      if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
        fail(item.first, "unknown key \"" + key + "\" (known here: " + join(allowed) + ")");
      }
      // Refusing repeats means the readers handle a key at most once per mapping. Without it a
      // second name: would overwrite the first, and a second args: would append to it.
      if (!seen.insert(key).second) fail(item.first, "the key \"" + key + "\" appears twice");
      out.emplace_back(key, item.second);
    }
    return out;
  }

  static std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : ", ") + w;
    return text;
  }

  std::string scalar(const YAML::Node& node, const std::string& what) const {
    if (!node.IsScalar()) fail(node, what + " must be a single value");
    return node.as<std::string>();
  }

  // Compares the text itself, so the spelling must match exactly: "yes" is true, while "Yes" is
  // refused.
  bool boolean(const YAML::Node& node, const std::string& what) const {
    const std::string text = scalar(node, what);
    if (text == "true" || text == "yes" || text == "on") return true;
    if (text == "false" || text == "no" || text == "off") return false;
    fail(node, what + " must be true or false, not \"" + text + "\"");
  }

  int milliseconds(const YAML::Node& node, const std::string& what) const {
    const std::string text = scalar(node, what);
    try {
      std::size_t used = 0;
      const int value = std::stoi(text, &used);
      // stoi stops at the first character it cannot use, so the used count must cover the whole
      // text: "250ms" gives 250 with used 3 of 5 and is refused. Text without a number, or with
      // one too large for int, makes stoi throw; the empty catch sends both to the same message
      // below.
      if (used == text.size() && value > 0 && value <= 600000) return value;
    } catch (const std::exception&) {
    }
    fail(node, what + " must be a number of milliseconds from 1 to 600000, not \"" + text + "\"");
  }

  std::vector<std::pair<std::string, std::string>> pairs(const YAML::Node& node,
                                                         const std::string& what) const {
    std::vector<std::pair<std::string, std::string>> out;
    // Values must be single values; a nested list or mapping fails with a message that names its
    // key, such as "set KEY must be a single value".
    for (const auto& [key, value] : entries(node, {})) out.emplace_back(key, scalar(value, what + " " + key));
    return out;
  }

  // Names cannot contain '/' or '.', which keeps PROCESS/COMPONENT.PORT unambiguous to split. The
  // casts to unsigned char are needed because isalpha and isalnum are undefined for negative char
  // values, which bytes outside ASCII can be.
  static bool isName(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
  }

  void readProcesses(const YAML::Node& list, SystemFile& system) const {
    if (!list.IsSequence()) fail(list, "processes: must be a list of processes (\"- name: ...\")");
    // Both maps go from a value already used to the line of its process, so a duplicate can point
    // back to the first one.
    std::map<std::string, int> names, endpoints;
    for (const auto& node : list) {
      SystemFile::Process process;
      process.line = lineOf(node);
      bool haveProgram = false;
      for (const auto& [key, value] : entries(node, {"name", "program", "endpoint", "set", "config_file",
                                                     "args", "respawn", "components"})) {
        if (key == "name") process.name = scalar(value, "name");
        if (key == "program") {
          process.program = scalar(value, "program");
          haveProgram = true;
          // Without a lookup, as when a file is applied to running processes, the program name is
          // accepted as written and programPath stays empty.
          if (lookup_) {
            process.programPath = lookup_(process.program);
            if (process.programPath.empty()) fail(value, "unknown program \"" + process.program + "\"");
          }
        }
        if (key == "endpoint") {
          process.endpoint = scalar(value, "endpoint");
          const auto colon = process.endpoint.rfind(':');
          if (colon == std::string::npos || colon == 0 || colon + 1 == process.endpoint.size() ||
              process.endpoint.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
            fail(value, "endpoint must be HOST:PORT, not \"" + process.endpoint + "\"");
          }
        }
        if (key == "set") process.sets = pairs(value, "set");
        if (key == "config_file") {
          process.configFile = scalar(value, "config_file");
          // A relative path is taken from the directory of the system file, not from the working
          // directory: with baseDir "conf", "cam.conf" becomes "conf/cam.conf". A path starting
          // with '/' is left as it is.
          if (!process.configFile.empty() && process.configFile[0] != '/' && !baseDir_.empty())
            process.configFile = baseDir_ + "/" + process.configFile;
        }
        if (key == "args") {
          if (!value.IsSequence()) fail(value, "args must be a list");
          for (const auto& arg : value) process.args.push_back(scalar(arg, "an argument"));
        }
        if (key == "respawn") process.respawn = boolean(value, "respawn");
        if (key == "components") readComponents(value, process);
      }
      // Required keys are checked after the loop since they may come in any order. The name goes
      // first because the later messages quote it.
      if (process.name.empty()) fail(node, "a process without a name");
      if (!isName(process.name))
        fail(node,
             "process name \"" + process.name + "\" is not a letter followed by letters, digits, '_' or '-'");
      if (!haveProgram) fail(node, "process " + process.name + " has no program");
      if (process.endpoint.empty()) fail(node, "process " + process.name + " has no endpoint (HOST:PORT)");
      if (names.count(process.name) != 0) {
        fail(node, "duplicate process name \"" + process.name + "\" (first on line " +
                       std::to_string(names[process.name]) + ")");
      }
      // Endpoints are compared as text, exactly as written.
      if (endpoints.count(process.endpoint) != 0) {
        fail(node, "process " + process.name + " has the endpoint " + process.endpoint +
                       " of the process on line " + std::to_string(endpoints[process.endpoint]));
      }
      // Must come before the push_back below, which moves process and leaves its strings
      // unspecified.
      names[process.name] = process.line;
      endpoints[process.endpoint] = process.line;
      system.processes.push_back(std::move(process));
    }
  }

  void readComponents(const YAML::Node& list, SystemFile::Process& process) const {
    if (!list.IsSequence()) fail(list, "components: must be a list (\"- name: ...\")");
    for (const auto& node : list) {
      SystemFile::Component component;
      component.line = lineOf(node);
      for (const auto& [key, value] : entries(node, {"name", "configuration", "activate", "after"})) {
        if (key == "name") component.name = scalar(value, "name");
        if (key == "configuration") component.configuration = pairs(value, "configuration");
        if (key == "activate") component.activate = boolean(value, "activate");
        // One name or a list of names ends up in the same vector. The names are not looked up yet,
        // because they may belong to a process further down; checkActivation does that once the
        // file is read.
        if (key == "after") {
          if (value.IsScalar()) {
            component.after.push_back(value.as<std::string>());
          } else if (value.IsSequence()) {
            for (const auto& item : value) component.after.push_back(scalar(item, "an after entry"));
          } else {
            fail(value, "after must be PROCESS/COMPONENT or a list of them");
          }
        }
      }
      // A missing name: leaves the name empty, which isName refuses, so no separate test is
      // needed.
      if (!isName(component.name))
        fail(node, "component name \"" + component.name +
                       "\" is not a letter followed by letters, digits, '_' or '-'");
      // Names need to be unique within one process only; two processes may each have a component
      // of the same name, since references carry the process name.
      for (const auto& other : process.components) {
        if (other.name == component.name) {
          fail(node, "duplicate component \"" + component.name + "\" in process " + process.name +
                         " (first on line " + std::to_string(other.line) + ")");
        }
      }
      process.components.push_back(std::move(component));
    }
  }

  void readConnections(const YAML::Node& list, SystemFile& system) const {
    if (!list.IsSequence()) fail(list, "connections: must be a list (\"- from: ... to: ...\")");
    for (const auto& node : list) {
      SystemFile::Connection connection;
      connection.line = lineOf(node);
      for (const auto& [key, value] :
           entries(node, {"from", "to", "dataflow", "subscription", "push_rate", "push_call"})) {
        if (key == "from") connection.from = scalar(value, "from");
        if (key == "to") connection.to = scalar(value, "to");
        if (key == "dataflow") {
          const std::string text = lower(scalar(value, "dataflow"));
          if (text != "push" && text != "pull")
            fail(value, "dataflow must be push or pull, not \"" + text + "\"");
          // Input is matched in any case but stored in one spelling, "Push" or "Pull", which the
          // comparisons below and in writeSystemText depend on.
          connection.dataflow = text == "push" ? "Push" : "Pull";
        }
        if (key == "subscription") {
          const std::string text = lower(scalar(value, "subscription"));
          if (text != "new" && text != "flush" && text != "periodic")
            fail(value, "subscription must be new, flush or periodic, not \"" + text + "\"");
          connection.subscription = text == "new" ? "New" : text == "flush" ? "Flush" : "Periodic";
        }
        if (key == "push_rate") {
          connection.pushRate = scalar(value, "push_rate");
          try {
            std::size_t used = 0;
            const double hz = std::stod(connection.pushRate, &used);
            // The throw lands in the catch below, so trailing text ("10Hz" uses 2 of 4 characters)
            // and a rate of zero or less give the same message as text that stod rejects. Writing
            // !(hz > 0) instead of hz <= 0 also refuses NaN. The rate is kept as text, so it is
            // written back as it was typed.
            if (used != connection.pushRate.size() || !(hz > 0)) throw std::invalid_argument("rate");
          } catch (const std::exception&) {
            fail(value, "push_rate must be a positive number of Hz, not \"" + connection.pushRate + "\"");
          }
        }
        if (key == "push_call") {
          connection.pushCall = lower(scalar(value, "push_call"));
          if (connection.pushCall != "oneway" && connection.pushCall != "twoway")
            fail(value, "push_call must be oneway or twoway, not \"" + connection.pushCall + "\"");
        }
      }
      if (connection.from.empty() || connection.to.empty()) fail(node, "a connection needs from: and to:");
      // Runs before the defaults are filled in, so what it finds on a pull connection was written
      // in the file.
      if (connection.dataflow == "Pull" && (!connection.subscription.empty() || !connection.pushRate.empty()))
        fail(node, "subscription and push_rate apply to push connections, not pull");
      if (connection.dataflow == "Pull" && !connection.pushCall.empty())
        fail(node, "push_call applies to push connections, not pull");
      if (connection.dataflow == "Push") {
        // The order of these steps matters. A rate without a subscription implies periodic, so
        // push_rate: 10 alone gives "Periodic" at 10 Hz. If the "New" default came first, the same
        // entry would be refused below as a rate on a connection that is not periodic.
        if (!connection.pushRate.empty() && connection.subscription.empty())
          connection.subscription = "Periodic";
        if (connection.subscription.empty()) connection.subscription = "New";
        if (connection.pushCall.empty()) connection.pushCall = "twoway";
        if (connection.subscription == "Periodic" && connection.pushRate.empty())
          fail(node, "a periodic connection needs push_rate (Hz)");
        if (connection.subscription != "Periodic" && !connection.pushRate.empty())
          fail(node, "push_rate applies to periodic connections only");
      }
      // The pair of ports identifies a connection, whatever its other settings, because
      // connectorName() is built from from and to alone; two entries with the same pair would
      // share one connector name.
      for (const auto& other : system.connections) {
        if (other.from == connection.from && other.to == connection.to)
          fail(node, "duplicate connection " + connection.from + " -> " + connection.to + " (first on line " +
                         std::to_string(other.line) + ")");
      }
      system.connections.push_back(std::move(connection));
    }
  }

  void readSettings(const YAML::Node& map, SystemFile& system) const {
    for (const auto& [key, value] : entries(map, {"port_wait_ms", "start_wait_ms"})) {
      // A setting that is not in the file keeps the default from the SystemFile declaration.
      if (key == "port_wait_ms") system.portWaitMs = milliseconds(value, key);
      if (key == "start_wait_ms") system.startWaitMs = milliseconds(value, key);
    }
  }

  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  // Checks both ends of each connection down to the component. Whether the port exists cannot be
  // told from the file, which lists no ports. The process is looked up before the component so
  // that the message names the first part that is wrong.
  void checkConnections(const SystemFile& system) const {
    for (const auto& connection : system.connections) {
      for (const std::string* end : {&connection.from, &connection.to}) {
        std::string process, component, port;
        if (!splitQualifiedPort(*end, process, component, port))
          failAt(connection.line, "\"" + *end + "\" is not PROCESS/COMPONENT.PORT");
        const SystemFile::Process* p = system.findProcess(process);
        if (p == nullptr)
          failAt(connection.line, "\"" + *end + "\": no process " + process + " in this file");
        if (system.findComponent(process + "/" + component) == nullptr)
          failAt(connection.line,
                 "\"" + *end + "\": process " + process + " lists no component " + component);
      }
    }
  }

  // Works in two passes: first each after entry must name a component of the file, then a
  // depth-first walk looks for cycles. The walk needs the first pass, since it dereferences byName
  // for each name it follows and an unknown one would yield a null pointer.
  void checkActivation(const SystemFile& system) const {
    for (const auto& process : system.processes) {
      for (const auto& component : process.components) {
        for (const auto& before : component.after) {
          if (system.findComponent(before) == nullptr)
            failAt(component.line, "after: \"" + before + "\" is no PROCESS/COMPONENT of this file");
        }
      }
    }
    // A cycle shows as components that can never be placed; name one loop of them.
    std::map<std::string, const SystemFile::Component*> byName;
    for (const auto& process : system.processes)
      for (const auto& component : process.components)
        byName[process.name + "/" + component.name] = &component;
    // A name not in the map yet reads as 0 through operator[], which stands for not visited.
    std::map<std::string, int> mark;  // 1 on the path, 2 done
    std::vector<std::string> path;
    // A std::function rather than a plain lambda because the body calls itself through the
    // captured reference.
    std::function<void(const std::string&)> visit = [&](const std::string& name) {
      mark[name] = 1;
      path.push_back(name);
      for (const auto& next : byName[name]->after) {
        // Meeting a name that is still on the path closes a loop. If P/a comes after P/b and P/b
        // after P/a, the walk from P/a holds the path P/a, P/b when it meets P/a again, and
        // reports "P/a -> P/b -> P/a". A component that names itself is caught the same way.
        if (mark[next] == 1) {
          std::string loop;
          // Starts at the repeated name, leaving out the components that merely led into the loop.
          for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
            loop += *it + " -> ";
          failAt(byName[name]->line, "cycle in the activation order: " + loop + next);
        }
        if (mark[next] == 0) visit(next);
      }
      // Leaving the path and being marked done go together: a component reached again by another
      // route is then neither taken for a cycle nor walked twice.
      path.pop_back();
      mark[name] = 2;
    };
    for (const auto& [name, component] : byName) {
      if (mark[name] == 0) visit(name);
    }
  }

  std::string source_;
  std::string baseDir_;
  const ProgramLookup& lookup_;
};

void emitPairs(YAML::Emitter& out, const std::vector<std::pair<std::string, std::string>>& pairs) {
  out << YAML::BeginMap;
  // Quoting keeps an empty value, or one such as null, a string. Written plain it would be read as
  // a null node, which scalar() refuses.
  for (const auto& [key, value] : pairs)
    out << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
  out << YAML::EndMap;
}

}  // namespace

// Uses the first '/' and the last '.', so "cam/Lens0.image" gives "cam", "Lens0" and "image". The
// outputs are left alone when a separator is missing or the dot comes before the slash, but they
// are already overwritten when false is returned for an empty part, as in "/Lens0.image".
bool splitQualifiedPort(const std::string& text, std::string& process, std::string& component,
                        std::string& port) {
  const auto slash = text.find('/');
  const auto dot = text.rfind('.');
  if (slash == std::string::npos || dot == std::string::npos || dot < slash) return false;
  process = text.substr(0, slash);
  component = text.substr(slash + 1, dot - slash - 1);
  port = text.substr(dot + 1);
  return !process.empty() && !component.empty() && !port.empty();
}

// The pointer leads into the processes vector, so it is valid only until that vector is changed.
// Null means there is no such process.
const SystemFile::Process* SystemFile::findProcess(const std::string& name) const {
  for (const auto& process : processes) {
    if (process.name == name) return &process;
  }
  return nullptr;
}

// Null covers three cases: no slash in the text, an unknown process, and a process without that
// component. The result points into the process's own vector and is valid as long as that one is
// unchanged.
const SystemFile::Component* SystemFile::findComponent(const std::string& qualified) const {
  const auto slash = qualified.find('/');
  if (slash == std::string::npos) return nullptr;
  const Process* process = findProcess(qualified.substr(0, slash));
  if (process == nullptr) return nullptr;
  for (const auto& component : process->components) {
    if (component.name == qualified.substr(slash + 1)) return &component;
  }
  return nullptr;
}

// Repeatedly takes the first pending component whose after list is already placed, searching from
// the start each time. With a (after b), b and c in the file, the first turn skips a and places b,
// the second goes back to a, and the result is b, a, c.
std::vector<std::string> SystemFile::activationOrder() const {
  std::vector<std::pair<std::string, const Component*>> pending;
  for (const auto& process : processes)
    for (const auto& component : process.components)
      pending.emplace_back(process.name + "/" + component.name, &component);
  std::vector<std::string> order;
  std::set<std::string> placed;
  while (!pending.empty()) {
    auto ready = std::find_if(pending.begin(), pending.end(), [&](const auto& entry) {
      return std::all_of(entry.second->after.begin(), entry.second->after.end(),
                         [&](const std::string& before) { return placed.count(before) != 0; });
    });
    // Taking the first one anyway removes an entry on each turn, so the loop ends even for a
    // SystemFile that was not built by the reader. An after entry that names no component of the
    // system also leads here.
    if (ready == pending.end()) ready = pending.begin();  // a cycle: refused when the file was read
    order.push_back(ready->first);
    placed.insert(ready->first);
    // Comes last because erase invalidates ready.
    pending.erase(ready);
  }
  return order;
}

SystemFile parseSystemText(const std::string& text, const std::string& source, const std::string& baseDir,
                           const ProgramLookup& lookup) {
  try {
    return Reader(source, baseDir, lookup).read(text);
  } catch (const YAML::Exception& e) {
    // A node of a shape the reader did not expect where a value belongs (a list as a key, say).
    throw SystemFileError(source + ":" + std::to_string(e.mark.line + 1) + ": unexpected here (" + e.msg +
                          ")");
  }
}

SystemFile readSystemFile(const std::string& path, const ProgramLookup& lookup) {
  std::ifstream in(path);
  if (!in) throw SystemFileError(path + ": cannot read the file");
  std::stringstream text;
  text << in.rdbuf();
  const auto slash = path.rfind('/');
  // A bare file name has no slash and gets "." as its directory; "conf/system.yaml" gives "conf".
  const std::string baseDir = slash == std::string::npos ? "." : path.substr(0, slash);
  return parseSystemText(text.str(), path, baseDir, lookup);
}

std::string writeSystemText(const SystemFile& system) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "processes" << YAML::Value << YAML::BeginSeq;
  for (const auto& process : system.processes) {
    out << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << process.name;
    out << YAML::Key << "program" << YAML::Value << process.program;
    out << YAML::Key << "endpoint" << YAML::Value << process.endpoint;
    // Optional keys are left out when they hold nothing or match the reader's defaults: respawn is
    // written only when true, and activate only when false.
    if (!process.sets.empty()) {
      out << YAML::Key << "set" << YAML::Value;
      emitPairs(out, process.sets);
    }
    if (!process.configFile.empty()) out << YAML::Key << "config_file" << YAML::Value << process.configFile;
    if (!process.args.empty()) out << YAML::Key << "args" << YAML::Value << YAML::Flow << process.args;
    if (process.respawn) out << YAML::Key << "respawn" << YAML::Value << true;
    // Written even when there are no components; the empty sequence still passes the reader's test
    // for a list.
    out << YAML::Key << "components" << YAML::Value << YAML::BeginSeq;
    for (const auto& component : process.components) {
      out << YAML::BeginMap << YAML::Key << "name" << YAML::Value << component.name;
      if (!component.configuration.empty()) {
        out << YAML::Key << "configuration" << YAML::Value;
        emitPairs(out, component.configuration);
      }
      if (!component.activate) out << YAML::Key << "activate" << YAML::Value << false;
      if (!component.after.empty())
        out << YAML::Key << "after" << YAML::Value << YAML::Flow << component.after;
      out << YAML::EndMap;
    }
    out << YAML::EndSeq << YAML::EndMap;
  }
  out << YAML::EndSeq;
  if (!system.connections.empty()) {
    out << YAML::Key << "connections" << YAML::Value << YAML::BeginSeq;
    for (const auto& c : system.connections) {
      out << YAML::BeginMap << YAML::Key << "from" << YAML::Value << c.from << YAML::Key << "to"
          << YAML::Value << c.to;
      out << YAML::Key << "dataflow" << YAML::Value << (c.dataflow == "Pull" ? "pull" : "push");
      if (c.dataflow == "Push") {
        // The structure holds "New", "Flush" or "Periodic", while the file uses lower case. An
        // empty subscription on a push connection is written as "new", the same default the reader
        // fills in.
        std::string subscription = c.subscription.empty() ? "new" : c.subscription;
        for (char& ch : subscription) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        out << YAML::Key << "subscription" << YAML::Value << subscription;
        if (!c.pushRate.empty()) out << YAML::Key << "push_rate" << YAML::Value << c.pushRate;
        // Two-way is what a connection without the key gets, so only the other kind is written.
        if (c.pushCall == "oneway") out << YAML::Key << "push_call" << YAML::Value << "oneway";
      }
      out << YAML::EndMap;
    }
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
  // The emitter does not end its text with a newline, so one is added.
  return std::string(out.c_str()) + "\n";
}

}  // namespace mwctl
