/*
 * Reads a system description from YAML into a SystemFile, checks it, orders its components for
 * activation and writes it back as text. readSystemFile loads the bytes and parseSystemText runs a
 * Reader over them, which first reads the sections in whatever order they stand and then checks
 * the references between them. Hosts and endpoints are brought to one spelling while reading, so
 * later comparisons are plain string comparisons. Ordering serves twice: the Reader uses it to
 * find cycles, and activationOrder uses it to produce the sequence. The first problem found ends
 * the reading with an error that carries a line number.
 */
#include "tools/client/SystemFile.h"

#include <arpa/inet.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <queue>
#include <unordered_map>
#include <unordered_set>

namespace vantrel::tools {
namespace {

// The components of a file as a graph of indices in file order, and a topological order of it that
// takes the earliest component in file order whenever more than one may come next.
struct Ordering {
  // The vectors here share one index, which is the component's position in the file. A smaller
  // index therefore means earlier in the file.
  std::vector<std::string> names;  // "PROCESS/COMPONENT"
  // These point into the SystemFile given to orderingOf, which has to outlive this object and keep
  // its lists unchanged.
  std::vector<const SystemFile::Component*> components;
  // A name repeated under after gives a repeated entry. That is harmless, since run() counts it
  // twice and also takes it off twice.
  std::vector<std::vector<std::size_t>> before;  // the components each one's after names
  std::vector<std::size_t> order;
  // After run(false), the entries still false are the components in a cycle or behind one;
  // checkActivation starts its search from them.
  std::vector<bool> placed;

  // Iterative on purpose: a file may chain tens of thousands of components. With `throughCycles`
  // a component stuck in a cycle is placed anyway (the earliest one), so `order` is complete.
  void run(bool throughCycles) {
    // Each component counts the predecessors it still waits for and becomes ready at zero. With A
    // after C, then B, then C, the counts are 1, 0, 0; B and C are ready, B goes first as the
    // earlier one, and the order is B, C, A.
    const std::size_t n = names.size();
    std::vector<std::size_t> waiting(n, 0);
    std::vector<std::vector<std::size_t>> after(n);
    for (std::size_t i = 0; i < n; ++i) {
      waiting[i] = before[i].size();
      for (const std::size_t b : before[i]) after[b].push_back(i);
    }
    // std::greater turns the queue into a min-heap, so top() is the ready component that stands
    // earliest in the file.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t i = 0; i < n; ++i)
      if (waiting[i] == 0) ready.push(i);
    // Both results are reset, so run() may be called again on the same graph.
    placed.assign(n, false);
    order.clear();
    // This only moves forward, because a placed component is never taken back. Scanning for stuck
    // components thus costs one pass in total, even with many cycles.
    std::size_t firstUnplaced = 0;
    while (order.size() < n) {
      if (ready.empty()) {
        // The order stays short in this case, and the caller recognises a cycle by comparing its
        // size with that of `names`.
        if (!throughCycles) return;
        while (placed[firstUnplaced]) ++firstUnplaced;
        // The earliest stuck component is treated as if it waited for nothing. The tests further
        // down keep its own predecessors from queueing it again once it is placed.
        waiting[firstUnplaced] = 0;
        ready.push(firstUnplaced);
      }
      const std::size_t next = ready.top();
      ready.pop();
      if (placed[next]) continue;
      placed[next] = true;
      order.push_back(next);
      for (const std::size_t later : after[next]) {
        if (!placed[later] && waiting[later] > 0 && --waiting[later] == 0) ready.push(later);
      }
    }
  }
};

// The graph of `system`; an after entry that names no component of it is left out.
Ordering orderingOf(const SystemFile& system) {
  // Two passes are needed because an after entry may name a component that stands further down the
  // file. The first gives every component its index, the second turns the names into indices.
  Ordering ordering;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& process : system.processes) {
    for (const auto& component : process.components) {
      index.emplace(process.name + "/" + component.name, ordering.names.size());
      ordering.names.push_back(process.name + "/" + component.name);
      ordering.components.push_back(&component);
    }
  }
  ordering.before.resize(ordering.names.size());
  for (std::size_t i = 0; i < ordering.names.size(); ++i) {
    for (const auto& name : ordering.components[i]->after) {
      if (const auto it = index.find(name); it != index.end()) ordering.before[i].push_back(it->second);
    }
  }
  return ordering;
}

// The port of "HOST:PORT" from 1 to 65535 (leading zeros allowed), or 0.
int portOf(const std::string& digits) {
  // Only digits pass, so a sign, a space or an empty text gives 0, which the caller treats as
  // invalid.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  // "002810" becomes "2810". For "000" the search finds nothing, min() limits the position to the
  // size, and the result is empty.
  const std::string significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  // The length is tested before stoi, so the conversion cannot overflow. Five digits such as 99999
  // still pass here and are refused by the range test.
  if (significant.empty() || significant.size() > 5) return 0;
  const int port = std::stoi(significant);
  return port <= 65535 ? port : 0;
}

// The one spelling of a host that its other spellings share: localhost and the short or padded
// forms of an IPv4 address (127.1, 127.000.0.1) as dotted quads, names in lower case.
// Empty when it is neither an address nor a host name.
std::string canonicalHost(std::string host) {
  // Lower case comes first, because the comparisons and character sets below list only small
  // letters.
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost") return "127.0.0.1";
  // An IPv6 address must stand in brackets. Going through its binary form gives one spelling:
  // "[0:0:0:0:0:0:0:1]" becomes "[::1]".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    char text[INET6_ADDRSTRLEN] = {0};
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) != 1) return "";
    return "[" + std::string(::inet_ntop(AF_INET6, &address, text, sizeof text)) + "]";
  }
  // A bare IPv6 address ends here too, since a colon is not in the set.
  if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string::npos)
    return "";
  // inet_aton takes every IPv4 spelling (127.1, 0x7f.1, 2130706433): a numeric host is one of them.
  if (host.find_first_not_of("0123456789.x") == std::string::npos ||
      host.find_first_not_of("0123456789abcdef.x") == std::string::npos) {
    in_addr address{};
    if (::inet_aton(host.c_str(), &address) == 0) {
      return host.find_first_not_of("0123456789.") == std::string::npos ? "" : host;
    }
    char text[INET_ADDRSTRLEN] = {0};
    return ::inet_ntop(AF_INET, &address, text, sizeof text);
  }
  return host;
}

std::string decimal(std::size_t n) { return std::to_string(n); }

// Reads one file; every failure names the line it is about.
class Reader {
 public:
  // The lookup is held by reference, so it must outlive the Reader; parseSystemText uses the
  // Reader within one expression.
  Reader(std::string source, std::string baseDir, const ProgramLookup& lookup)
      : source_(std::move(source)), baseDir_(std::move(baseDir)), lookup_(lookup) {}

  // Checks run from the outside in: size, syntax, number of documents, shape of the root, the
  // sections, and last the references between sections. A Reader serves one file, because its
  // counts and maps are not reset.
  SystemFile read(const std::string& text) {
    // yaml-cpp builds the whole tree, many times the text's size: the size bound is what bounds it.
    if (text.size() > kSystemFileMaxBytes) {
      // Counts the line breaks before the bound, so the line named is the one on which the bound
      // is reached.
      const auto line = std::count(text.begin(), text.begin() + kSystemFileMaxBytes, '\n') + 1;
      failAt(static_cast<int>(line), "the file goes on past " + decimal(kSystemFileMaxBytes) +
                                         " bytes (1 MiB), the most a system file may have; split the "
                                         "system into smaller files");
    }
    std::vector<YAML::Node> documents;
    try {
      // LoadAll is used because Load would read the first document and pass over a second one in
      // silence.
      documents = YAML::LoadAll(text);
    } catch (const YAML::ParserException& e) {
      throw SystemFileError(source_ + ":" + std::to_string(e.mark.line + 1) + ": not YAML: " + e.msg);
    }
    if (documents.size() > 1) {
      failAt(secondDocumentLine(text, documents[0], documents[1]),
             "a second YAML document (after ---); a system file is one document: remove it or give it a "
             "file of its own");
    }
    const YAML::Node root = documents.empty() ? YAML::Node() : documents[0];
    SystemFile system;
    system.source = source_;
    if (!root.IsMap()) fail(root, "the file must be a mapping with processes: and connections:");
    // Sections are read in file order, so connections may come before the processes they name. The
    // section readers therefore must not look at each other's results; such tests belong in the
    // checks further down.
    for (const auto& [key, value] : entries(root, {"hosts", "processes", "connections", "settings"})) {
      if (key == "hosts") readHosts(value, system);
      if (key == "processes") readProcesses(value, system);
      if (key == "connections") readConnections(value, system);
      if (key == "settings") readSettings(value, system);
    }
    if (system.processes.empty()) fail(root, "no processes: the file names none");
    // Filled after the loop, when the process list is complete and no longer grows.
    for (const auto& process : system.processes) {
      for (const auto& component : process.components)
        components_.emplace(process.name + "/" + component.name, &component);
    }
    // This one has to come first. checkHosts cuts each connection end at its slash and relies on
    // the form having been checked.
    checkConnections(system);
    checkHosts(system);
    checkActivation(system);
    return system;
  }

 private:
  [[noreturn]] void fail(const YAML::Node& node, const std::string& what) const {
    const int line = node.Mark().line >= 0 ? node.Mark().line + 1 : 1;
    throw SystemFileError(source_ + ":" + std::to_string(line) + ": " + what);
  }
  [[noreturn]] void failAt(int line, const std::string& what) const {
    throw SystemFileError(source_ + ":" + std::to_string(line) + ": " + what);
  }
  static int lineOf(const YAML::Node& node) { return node.Mark().line + 1; }

  // The line of the "---" (or "...") that ends the first document, which starts on `firstLine`.
  static int secondDocumentLine(const std::string& text, const YAML::Node& first, const YAML::Node& second) {
    const int firstLine = first.Mark().line + 1;  // 0 for an empty document
    int line = 1;
    for (std::size_t start = 0; start < text.size(); ++line) {
      const auto end = std::min(text.find('\n', start), text.size());
      const bool marker = text.compare(start, 3, "---") == 0 || text.compare(start, 3, "...") == 0;
      if (marker && line > firstLine) return line;
      start = end + 1;
    }
    return second.Mark().line >= 0 ? second.Mark().line + 1 : 1;
  }

  // A list of at most `most` entries; one more is refused at its own line.
  void bounded(const YAML::Node& list, std::size_t most, const std::string& what) const {
    // list[most] is the first entry too many, because indices start at 0. A node that is not a
    // sequence passes, so callers test the shape first.
    if (list.IsSequence() && list.size() > most)
      fail(list[most], "more than " + decimal(most) + " " + what + ", the most a system file may have; " +
                           "split the system into smaller files");
  }

  // The entries of a mapping in file order, each key checked against `allowed` and for repeats.
  std::vector<std::pair<std::string, YAML::Node>> entries(const YAML::Node& map,
                                                          const std::vector<std::string>& allowed,
                                                          std::size_t most = kSystemFileMaxKeys) const {
    // An empty `allowed` accepts any key; set, configuration and hosts are read that way, because
    // their keys are chosen by the user.
    if (!map.IsMap()) fail(map, "expected a mapping of keys (" + join(allowed) + ")");
    std::vector<std::pair<std::string, YAML::Node>> out;
    // yaml-cpp keeps repeated keys without an error, so they are looked for here. Otherwise a
    // later value would silently replace an earlier one.
    std::unordered_set<std::string> seen;
    for (const auto& item : map) {
      // Tested before the entry is added, so exactly `most` keys are accepted and the next one is
      // refused at its own line.
      if (out.size() == most)
        fail(item.first, "more than " + decimal(most) + " keys in one mapping, the most a system file may " +
                             "have; put the settings in a config_file");
      // A key that is not a single value throws a YAML exception here, which parseSystemText turns
      // into a SystemFileError with its line.
      const std::string key = item.first.as<std::string>();
      if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
        fail(item.first, "unknown key \"" + key + "\" (known here: " + join(allowed) + ")");
      }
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
    // A key with nothing behind it holds a null node, not a scalar, so "name:" alone is refused
    // here. An empty quoted text does pass and is left to the caller.
    if (!node.IsScalar()) fail(node, what + " must be a single value");
    return node.as<std::string>();
  }

  bool boolean(const YAML::Node& node, const std::string& what) const {
    // The comparison is exact, so "True" is refused although YAML itself would take it as a
    // boolean.
    const std::string text = scalar(node, what);
    if (text == "true" || text == "yes" || text == "on") return true;
    if (text == "false" || text == "no" || text == "off") return false;
    fail(node, what + " must be true or false, not \"" + text + "\"");
  }

  int milliseconds(const YAML::Node& node, const std::string& what) const {
    const std::string text = scalar(node, what);
    try {
      std::size_t used = 0;
      // `used` tells how much stoi consumed. For "500ms" it is 3 and the text is refused instead
      // of being cut to 500. Text without a number, or one too large for int, throws and reaches
      // the same message.
      const int value = std::stoi(text, &used);
      if (used == text.size() && value > 0 && value <= 600000) return value;
    } catch (const std::exception&) {
    }
    fail(node, what + " must be a number of milliseconds from 1 to 600000, not \"" + text + "\"");
  }

  // A vector and not a map, so that the settings keep the order of the file, also when they are
  // written back.
  std::vector<std::pair<std::string, std::string>> pairs(const YAML::Node& node,
                                                         const std::string& what) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, value] : entries(node, {})) out.emplace_back(key, scalar(value, what + " " + key));
    return out;
  }

  // Slash and dot are excluded here, which is what makes PROCESS/COMPONENT.PORT split in one way
  // only.
  static bool isName(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
  }

  void readProcesses(const YAML::Node& list, SystemFile& system) {
    if (!list.IsSequence()) fail(list, "processes: must be a list of processes (\"- name: ...\")");
    bounded(list, kSystemFileMaxProcesses, "processes");
    // Each maps a value to the line where it first appeared, for the messages about duplicates.
    std::unordered_map<std::string, int> names, endpoints;
    for (const auto& node : list) {
      SystemFile::Process process;
      process.line = lineOf(node);
      // Kept apart from the text itself, so that a missing key is told from one with an empty
      // value.
      bool haveProgram = false;
      std::string written;  // the endpoint as the file spells it
      for (const auto& [key, value] : entries(node, {"name", "program", "endpoint", "host", "set",
                                                     "config_file", "args", "respawn", "components"})) {
        if (key == "name") process.name = scalar(value, "name");
        if (key == "host") {
          process.host = scalar(value, "host");
          // The process joins the list only at the end of this round, so the current size is the
          // index it will get. checkHosts looks the line up by that index.
          hostLines_[system.processes.size()] = lineOf(value);
        }
        if (key == "program") {
          process.program = scalar(value, "program");
          haveProgram = true;
          // Without a lookup the program name is accepted unchecked and programPath stays as it
          // was. With one, an empty path means that the program is unknown.
          if (lookup_) {
            process.programPath = lookup_(process.program);
            if (process.programPath.empty()) fail(value, "unknown program \"" + process.program + "\"");
          }
        }
        if (key == "endpoint") {
          written = scalar(value, "endpoint");
          // The canonical form is what gets stored and compared; `written` remains only for the
          // message about a shared endpoint.
          process.endpoint = canonicalEndpoint(value, written);
        }
        if (key == "set") process.sets = pairs(value, "set");
        if (key == "config_file") {
          process.configFile = scalar(value, "config_file");
          // A relative path is taken from the directory of the system file, not from the working
          // directory: base "conf" and "arm.conf" give "conf/arm.conf". An absolute path stays as
          // written.
          if (!process.configFile.empty() && process.configFile[0] != '/' && !baseDir_.empty())
            process.configFile = baseDir_ + "/" + process.configFile;
        }
        if (key == "args") {
          if (!value.IsSequence()) fail(value, "args must be a list");
          bounded(value, kSystemFileMaxKeys, "arguments of one process");
          for (const auto& arg : value) process.args.push_back(scalar(arg, "an argument"));
        }
        if (key == "respawn") process.respawn = boolean(value, "respawn");
        if (key == "components") readComponents(value, process);
      }
      // Required keys are tested after the loop, because the keys of a process may come in any
      // order.
      if (process.name.empty()) fail(node, "a process without a name");
      if (!isName(process.name))
        fail(node,
             "process name \"" + process.name + "\" is not a letter followed by letters, digits, '_' or '-'");
      if (!haveProgram) fail(node, "process " + process.name + " has no program");
      if (process.endpoint.empty()) fail(node, "process " + process.name + " has no endpoint (HOST:PORT)");
      // emplace does not replace an existing entry, so when `fresh` is false `first` points to the
      // earlier process and its line.
      if (const auto [first, fresh] = names.emplace(process.name, process.line); !fresh) {
        fail(node, "duplicate process name \"" + process.name + "\" (first on line " +
                       std::to_string(first->second) + ")");
      }
      if (const auto [first, fresh] = endpoints.emplace(process.endpoint, process.line); !fresh) {
        const std::string spelled = written == process.endpoint ? "" : " (written " + written + ")";
        fail(node, "process " + process.name + " has the endpoint " + process.endpoint + spelled +
                       " of the process on line " + std::to_string(first->second) +
                       "; give each process a port of its own");
      }
      system.processes.push_back(std::move(process));
    }
  }

  // hosts: {NAME: ADDRESS, ...}, the machines of the system and the address each one's endpoints use.
  void readHosts(const YAML::Node& map, SystemFile& system) const {
    // Compared in canonical form, so two spellings of one address count as the same host. Repeated
    // host names were already refused by entries().
    std::unordered_map<std::string, int> addresses;
    for (const auto& [name, value] : entries(map, {})) {
      SystemFile::Host host;
      host.name = name;
      host.line = lineOf(value);
      if (!isName(name))
        failAt(host.line,
               "host name \"" + name + "\" is not a letter followed by letters, digits, '_' or '-'");
      const std::string written = scalar(value, "the address of host " + name);
      host.address = canonicalHost(written);
      if (host.address.empty())
        failAt(host.line, "host " + name + ": \"" + written + "\" is no host name or address");
      if (const auto [first, fresh] = addresses.emplace(host.address, host.line); !fresh)
        failAt(host.line, "host " + name + " has the address " + host.address + " of the host on line " +
                              std::to_string(first->second) + "; give each host an address of its own");
      system.hosts.push_back(std::move(host));
    }
  }

  // Each process on a named host listens on that host's address; in a file with hosts, a process of
  // no host is started by no host's launcher, so nothing may be wired to it.
  void checkHosts(const SystemFile& system) const {
    for (std::size_t i = 0; i < system.processes.size(); ++i) {
      const SystemFile::Process& process = system.processes[i];
      if (process.host.empty()) continue;
      // at() finds a line here, because readProcesses records one whenever it sets a host.
      const int line = hostLines_.at(i);
      const SystemFile::Host* host = system.findHost(process.host);
      if (host == nullptr) {
        std::string known;
        for (const auto& h : system.hosts) known += (known.empty() ? "" : ", ") + h.name;
        failAt(line,
               "process " + process.name + ": unknown host \"" + process.host + "\" (" +
                   (known.empty() ? "the file has no hosts: list them under hosts:" : "hosts: " + known) +
                   ")");
      }
      // The last colon separates the port, which also holds for IPv6: "[::1]:2810" leaves "[::1]".
      // Both sides are canonical, so comparing the strings is enough.
      const std::string address = process.endpoint.substr(0, process.endpoint.rfind(':'));
      if (address != host->address)
        failAt(line, "process " + process.name + " on host " + host->name + " listens on " +
                         process.endpoint + ", not on its host's address " + host->address + " (line " +
                         std::to_string(host->line) + ")");
    }
    // In a file without hosts the processes need no host, and the rule about connections below
    // does not apply.
    if (system.hosts.empty()) return;
    for (const auto& connection : system.connections) {
      for (const std::string* end : {&connection.from, &connection.to}) {
        const SystemFile::Process* process = system.findProcess(end->substr(0, end->find('/')));
        if (process != nullptr && process->host.empty())
          failAt(connection.line, "\"" + *end + "\": process " + process->name +
                                      " runs on no host, so no launcher would make this connection; "
                                      "give it host:");
      }
    }
  }

  void readComponents(const YAML::Node& list, SystemFile::Process& process) {
    if (!list.IsSequence()) fail(list, "components: must be a list (\"- name: ...\")");
    // The limit covers the components of the whole file. If it were 100, with 95 counted and 10
    // listed here, list[5] would be the first one too many. The count never passes the limit, so
    // the subtraction cannot wrap around.
    if (componentCount_ + list.size() > kSystemFileMaxComponents)
      fail(list[kSystemFileMaxComponents - componentCount_],
           "more than " + decimal(kSystemFileMaxComponents) +
               " components, the most a system file may have; split the system into smaller files");
    componentCount_ += list.size();
    std::unordered_map<std::string, int> names;
    for (const auto& node : list) {
      SystemFile::Component component;
      component.line = lineOf(node);
      for (const auto& [key, value] : entries(node, {"name", "configuration", "activate", "after"})) {
        if (key == "name") component.name = scalar(value, "name");
        if (key == "configuration") component.configuration = pairs(value, "configuration");
        if (key == "activate") component.activate = boolean(value, "activate");
        if (key == "after") {
          // One predecessor may be written without a list. Whether the names exist is checked
          // later, since they may belong to processes not read yet.
          if (value.IsScalar()) {
            component.after.push_back(value.as<std::string>());
          } else if (value.IsSequence()) {
            bounded(value, kSystemFileMaxKeys, "after entries of one component");
            for (const auto& item : value) component.after.push_back(scalar(item, "an after entry"));
          } else {
            fail(value, "after must be PROCESS/COMPONENT or a list of them");
          }
        }
      }
      // A missing name is caught here as well, because isName refuses an empty text.
      if (!isName(component.name))
        fail(node, "component name \"" + component.name +
                       "\" is not a letter followed by letters, digits, '_' or '-'");
      // The map is local to one process, so two processes may each have a component of the same
      // name.
      if (const auto [first, fresh] = names.emplace(component.name, component.line); !fresh) {
        fail(node, "duplicate component \"" + component.name + "\" in process " + process.name +
                       " (first on line " + std::to_string(first->second) + ")");
      }
      process.components.push_back(std::move(component));
    }
  }

  void readConnections(const YAML::Node& list, SystemFile& system) const {
    if (!list.IsSequence()) fail(list, "connections: must be a list (\"- from: ... to: ...\")");
    bounded(list, kSystemFileMaxConnections, "connections");
    // The length keeps the joined texts apart: "ab" and "c" give "2:abc", while "a" and "bc" give
    // "1:abc". The options are not part of the key, so the same pair with another dataflow is
    // still a duplicate.
    std::unordered_map<std::string, int> seen;  // FROM's length, FROM and TO: no two pairs share one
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
          // Input may be in any case, but one spelling is stored, and the code here and in
          // sharedReaderNotes compares against "Push" and "Pull" exactly.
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
            // The negated comparison also refuses NaN, which "hz <= 0" would let through. A rest
            // such as in "50Hz" is refused by the length test. The text is kept as written, not
            // the number.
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
      // These combinations are refused rather than ignored, so that a setting without effect does
      // not stay unnoticed in the file.
      if (connection.dataflow == "Pull" && (!connection.subscription.empty() || !connection.pushRate.empty()))
        fail(node, "subscription and push_rate apply to push connections, not pull");
      if (connection.dataflow == "Pull" && !connection.pushCall.empty())
        fail(node, "push_call applies to push connections, not pull");
      if (connection.dataflow == "Push") {
        // The order of these steps matters. A push_rate alone means Periodic; if "New" were filled
        // in first, a connection with only "push_rate: 50" would be refused by the last test of
        // this block.
        if (!connection.pushRate.empty() && connection.subscription.empty())
          connection.subscription = "Periodic";
        if (connection.subscription.empty()) connection.subscription = "New";
        if (connection.pushCall.empty()) connection.pushCall = "twoway";
        if (connection.subscription == "Periodic" && connection.pushRate.empty())
          fail(node, "a periodic connection needs push_rate (Hz)");
        if (connection.subscription != "Periodic" && !connection.pushRate.empty())
          fail(node, "push_rate applies to periodic connections only");
      }
      if (const auto [first, fresh] = seen.emplace(
              decimal(connection.from.size()) + ":" + connection.from + connection.to, connection.line);
          !fresh) {
        fail(node, "duplicate connection " + connection.from + " -> " + connection.to + " (first on line " +
                       std::to_string(first->second) + ")");
      }
      system.connections.push_back(std::move(connection));
    }
  }

  void readSettings(const YAML::Node& map, SystemFile& system) const {
    // Both keys are optional, and a value that is not given keeps what SystemFile starts with.
    for (const auto& [key, value] : entries(map, {"port_wait_ms", "start_wait_ms"})) {
      if (key == "port_wait_ms") system.portWaitMs = milliseconds(value, key);
      if (key == "start_wait_ms") system.startWaitMs = milliseconds(value, key);
    }
  }

  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  // Tests the form, then the process, then the component, so the message names the first part that
  // is wrong. The port's existence is not tested, since the file does not list ports.
  void checkConnections(const SystemFile& system) const {
    std::unordered_set<std::string> processNames;
    for (const auto& process : system.processes) processNames.insert(process.name);
    for (const auto& connection : system.connections) {
      for (const std::string* end : {&connection.from, &connection.to}) {
        std::string process, component, port;
        if (!splitQualifiedPort(*end, process, component, port))
          failAt(connection.line, "\"" + *end + "\" is not PROCESS/COMPONENT.PORT");
        if (processNames.count(process) == 0)
          failAt(connection.line, "\"" + *end + "\": no process " + process + " in this file");
        if (components_.count(process + "/" + component) == 0)
          failAt(connection.line,
                 "\"" + *end + "\": process " + process + " lists no component " + component);
      }
    }
  }

  void checkActivation(const SystemFile& system) const {
    for (const auto& process : system.processes) {
      for (const auto& component : process.components) {
        // Unknown names must be refused before the graph is built, because orderingOf leaves them
        // out without a word.
        for (const auto& before : component.after) {
          if (components_.count(before) == 0)
            failAt(component.line, "after: \"" + before + "\" is no PROCESS/COMPONENT of this file");
        }
      }
    }
    Ordering ordering = orderingOf(system);
    ordering.run(false);
    // A complete order proves that there is no cycle.
    if (ordering.order.size() == ordering.names.size()) return;
    // Every component left waits for another one left: following those leads round a loop.
    std::size_t at = 0;
    while (ordering.placed[at]) ++at;
    std::vector<std::size_t> path;
    std::unordered_map<std::size_t, std::size_t> onPath;
    // Walks from predecessor to predecessor until one comes up a second time. `onPath` holds the
    // position of each in `path`; when emplace fails, `at` is the component where the loop closes.
    while (onPath.emplace(at, path.size()).second) {
      path.push_back(at);
      const auto& before = ordering.before[at];
      // The search finds an entry in each step: an unplaced component has at least one unplaced
      // predecessor, otherwise run() would have placed it.
      at = *std::find_if(before.begin(), before.end(), [&](std::size_t b) { return !ordering.placed[b]; });
    }
    // A long loop is shown by its ends, so the refusal stays one readable line.
    constexpr std::size_t kShown = 6;
    // What lies before `first` only leads to the loop and is not shown. With the path A, B, C and
    // C waiting for B, `first` is 1, the length is 2 and the message reads "B -> C -> B".
    const std::size_t first = onPath[at];
    const std::size_t length = path.size() - first;
    std::string loop;
    for (std::size_t i = first; i < path.size(); ++i) {
      // With a loop of 20, the first 6 names are followed by "... (8 more)" and the last 6. `i` is
      // set one short of the next name to show, because the loop's own increment still follows.
      if (length > 2 * kShown && i == first + kShown) {
        loop += "... (" + decimal(length - 2 * kShown) + " more) -> ";
        i = path.size() - kShown - 1;
        continue;
      }
      loop += ordering.names[path[i]] + " -> ";
    }
    // The line reported belongs to the last component of the loop, the one whose after leads back
    // to its start.
    failAt(ordering.components[path.back()]->line,
           "cycle in the activation order: " + loop + ordering.names[at]);
  }

  // Endpoint "HOST:PORT" in its canonical spelling, so that two spellings of one address collide.
  std::string canonicalEndpoint(const YAML::Node& node, const std::string& text) const {
    // The last colon is taken, since an IPv6 host has colons of its own. A colon at either end
    // means that the host or the port is missing.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
        text.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
      fail(node, "endpoint must be HOST:PORT, not \"" + text + "\"");
    }
    const int port = portOf(text.substr(colon + 1));
    if (port == 0) fail(node, "endpoint \"" + text + "\": the port must be a number from 1 to 65535");
    const std::string host = canonicalHost(text.substr(0, colon));
    if (host.empty())
      fail(node, "endpoint \"" + text + "\": \"" + text.substr(0, colon) +
                     "\" is no host name or address (write 127.0.0.1 for this machine)");
    return host + ":" + std::to_string(port);
  }

  std::string source_;
  std::string baseDir_;
  const ProgramLookup& lookup_;
  std::size_t componentCount_ = 0;                  // in all processes so far
  std::unordered_map<std::size_t, int> hostLines_;  // the line of each process's host:, by its index
  std::unordered_map<std::string, const SystemFile::Component*> components_;  // "PROCESS/COMPONENT"
};

// Values are always quoted so that text such as null or ~ is read back as text; scalar() would
// refuse a null.
void emitPairs(YAML::Emitter& out, const std::vector<std::pair<std::string, std::string>>& pairs) {
  out << YAML::BeginMap;
  for (const auto& [key, value] : pairs)
    out << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
  out << YAML::EndMap;
}

}  // namespace

bool splitQualifiedPort(const std::string& text, std::string& process, std::string& component,
                        std::string& port) {
  // Splits at the first slash and the last dot: "arm/Vantrel0.OdometryIn" gives "arm", "Vantrel0"
  // and "OdometryIn". When a separator is missing or the dot comes first, the outputs stay
  // untouched; when a part is empty, they are already overwritten although the result is false.
  const auto slash = text.find('/');
  const auto dot = text.rfind('.');
  if (slash == std::string::npos || dot == std::string::npos || dot < slash) return false;
  process = text.substr(0, slash);
  component = text.substr(slash + 1, dot - slash - 1);
  port = text.substr(dot + 1);
  return !process.empty() && !component.empty() && !port.empty();
}

// The pointer refers into `processes` and is valid only as long as that list is not changed.
const SystemFile::Process* SystemFile::findProcess(const std::string& name) const {
  for (const auto& process : processes) {
    if (process.name == name) return &process;
  }
  return nullptr;
}

const SystemFile::Host* SystemFile::findHost(const std::string& name) const {
  for (const auto& host : hosts) {
    if (host.name == name) return &host;
  }
  return nullptr;
}

const SystemFile::Component* SystemFile::findComponent(const std::string& qualified) const {
  // Without a slash there is no process part, so nothing is found. What follows the first slash
  // must match a component name completely.
  const auto slash = qualified.find('/');
  if (slash == std::string::npos) return nullptr;
  const Process* process = findProcess(qualified.substr(0, slash));
  if (process == nullptr) return nullptr;
  for (const auto& component : process->components) {
    if (component.name == qualified.substr(slash + 1)) return &component;
  }
  return nullptr;
}

std::vector<std::string> SystemFile::activationOrder() const {
  Ordering ordering = orderingOf(*this);
  // The argument true makes the result complete even for a SystemFile that was built in code and
  // has a cycle.
  ordering.run(true);  // a cycle was refused when the file was read
  std::vector<std::string> order;
  order.reserve(ordering.order.size());
  for (const std::size_t i : ordering.order) order.push_back(ordering.names[i]);
  return order;
}

SystemFile parseSystemText(const std::string& text, const std::string& source, const std::string& baseDir,
                           const ProgramLookup& lookup) {
  // Only exceptions of yaml-cpp are rewritten here; a SystemFileError thrown by the Reader already
  // names its line and passes through.
  try {
    return Reader(source, baseDir, lookup).read(text);
  } catch (const YAML::Exception& e) {
    // A node of a shape the reader did not expect where a value belongs (a list as a key, say).
    throw SystemFileError(source + ":" + std::to_string(e.mark.line + 1) + ": unexpected here (" + e.msg +
                          ")");
  }
}

SystemFile readSystemFile(const std::string& path, const ProgramLookup& lookup) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SystemFileError(path + ": cannot read the file");
  // One byte past the bound is enough to refuse a larger file without reading it all.
  std::string text(kSystemFileMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reading a file shorter than the buffer sets the end and fail bits, so testing the stream
  // itself would refuse normal files. Only the bad bit means a read error.
  if (in.bad()) throw SystemFileError(path + ": cannot read the file (is it a directory?)");
  // Cuts the buffer to what was read. A larger file keeps the one byte past the bound, which makes
  // Reader::read refuse it.
  text.resize(static_cast<std::size_t>(in.gcount()));
  const auto slash = path.rfind('/');
  // "conf/robot.yaml" gives "conf"; a bare file name gives ".", the working directory.
  const std::string baseDir = slash == std::string::npos ? "." : path.substr(0, slash);
  return parseSystemText(text, path, baseDir, lookup);
}

// Keys are written in a fixed order, and optional ones only when they say something, so the text
// stays short. Lists keep the order they have in `system`.
std::string writeSystemText(const SystemFile& system) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  if (!system.hosts.empty()) {
    out << YAML::Key << "hosts" << YAML::Value << YAML::BeginMap;
    for (const auto& host : system.hosts) out << YAML::Key << host.name << YAML::Value << host.address;
    out << YAML::EndMap;
  }
  out << YAML::Key << "processes" << YAML::Value << YAML::BeginSeq;
  for (const auto& process : system.processes) {
    out << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << process.name;
    out << YAML::Key << "program" << YAML::Value << process.program;
    out << YAML::Key << "endpoint" << YAML::Value << process.endpoint;
    if (!process.host.empty()) out << YAML::Key << "host" << YAML::Value << process.host;
    if (!process.sets.empty()) {
      out << YAML::Key << "set" << YAML::Value;
      emitPairs(out, process.sets);
    }
    if (!process.configFile.empty()) out << YAML::Key << "config_file" << YAML::Value << process.configFile;
    // Flow style puts the arguments on one line in brackets, as it does for after below.
    if (!process.args.empty()) out << YAML::Key << "args" << YAML::Value << YAML::Flow << process.args;
    if (process.respawn) out << YAML::Key << "respawn" << YAML::Value << true;
    out << YAML::Key << "components" << YAML::Value << YAML::BeginSeq;
    for (const auto& component : process.components) {
      out << YAML::BeginMap << YAML::Key << "name" << YAML::Value << component.name;
      if (!component.configuration.empty()) {
        out << YAML::Key << "configuration" << YAML::Value;
        emitPairs(out, component.configuration);
      }
      // Activation is mentioned only when it is switched off, as respawn above is mentioned only
      // when it is on.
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
        std::string subscription = c.subscription.empty() ? "new" : c.subscription;
        // "Periodic" is stored with a capital but written as "periodic", the form that
        // readConnections compares against. An empty subscription is written as "new".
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
  // The text belongs to the emitter, so it is copied into a string before the emitter goes away.
  return std::string(out.c_str()) + "\n";
}

}  // namespace vantrel::tools
