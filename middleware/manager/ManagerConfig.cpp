/*
 * Builds the configuration a manager starts with, layering built-in defaults, a YAML file and
 * command-line pairs into one set of dotted keys. parseManagerCommandLine drives the others: it
 * takes managerDefaults, lets loadYamlConfig write over them, applies each --set and only then
 * calls checkManagerValues, so the merged result is judged as a whole. A failure becomes one log
 * line and an Exit action with status 2, which leaves ending the program to the caller. The help
 * text comes from a table of its own, so a changed default has to be changed in both places.
 */
#include "middleware/manager/ManagerConfig.h"

#include <yaml-cpp/yaml.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "middleware/base/Log.h"
#include "middleware/base/StringUtil.h"
#include "middleware/config/ConfigAdmin.h"
#include "middleware/manager/OrbOptions.h"
#include "middleware/orb/LocalSocket.h"
#include "middleware/tap/PortTapService.h"

#ifndef VANTREL_VERSION
// Stands in when the build defines no version; --version prints whichever value is in force.
#define VANTREL_VERSION "0.0.0"
#endif

namespace RTC {
namespace {

// Walks the tree depth first and carries the dotted path in prefix, so {ec: {rate: 500}} calls
// itself with "ec", then "ec.rate", and stores "500" there. Keys already in `into` that the tree
// does not mention keep their values, which is how the defaults survive a partial file.
void flatten(const YAML::Node& node, const std::string& prefix, Properties& into) {
  if (node.IsMap()) {
    for (const auto& entry : node) {
      // A key that is itself a map or a sequence makes this conversion throw a YAML exception,
      // which loadYamlConfig reports as a failure.
      const std::string key = entry.first.as<std::string>();
      // The top level has no prefix, so its keys must not start with a dot.
      flatten(entry.second, prefix.empty() ? key : prefix + "." + key, into);
    }
  } else if (node.IsSequence()) {
    std::string joined;
    for (std::size_t i = 0; i < node.size(); ++i) {
      if (i > 0) joined += ",";
      // An item that is not a scalar leaves an empty place instead of vanishing, so later items
      // keep their position: [a, [b], c] becomes "a,,c".
      joined += node[i].IsScalar() ? node[i].as<std::string>() : std::string();
    }
    into.setProperty(prefix, joined);
  } else if (node.IsScalar()) {
    into.setProperty(prefix, node.as<std::string>());
  } else if (node.IsNull() && !prefix.empty()) {
    // A key written without a value overrides its default with an empty string. The prefix test
    // covers an empty file, whose root is null and has no key to set.
    into.setProperty(prefix, "");
  }
}

// The keys with their defaults, one per line: the key, then two spaces at least, so that a reader of
// the help (help2man among them) finds where each key ends.
std::string keysAndDefaults() {
  // These texts are for display only: a value such as "(none)" stands for the empty default that
  // managerDefaults sets.
  struct Row {
    const char* key;
    const char* value;
    const char* meaning;
  };
  static const Row rows[] = {
      {"orb.endpoint", "giop:tcp:127.0.0.1:2810", "where the ORB listens"},
      {"orb.call_timeout_ms", "3000", "bound of every remote call the middleware makes"},
      {"orb.connect_timeout_ms", "1000", "bound of connection set-up to a peer"},
      {"orb.max_message_size", "4194304", "largest GIOP message accepted or sent"},
      {"orb.idle_connection_timeout_s", "180", "close an incoming connection idle (or stalled) this long"},
      {"orb.idle_outgoing_timeout_s", "5", "close a connection to a peer that no call used this long"},
      {"orb.threads_per_connection", "1",
       "most threads serving the calls of one incoming connection at once"},
      {"orb.connection_watch_ms", "1000",
       "how often the ORB looks for a second request on a busy connection"},
      {"orb.allow_insecure", "false", "allow a plain TCP orb.endpoint reachable from other machines"},
      {"orb.allow_stock_omniorb", "false",
       "start on omniORB without our fixes (one malformed request can crash it)"},
      {"orb.local_socket", "auto",
       "also serve, and reach, peers on this host over a Unix-domain socket (auto: TCP only, with a "
       "warning, when its directory is unusable)"},
      {"orb.local_socket_dir", "$XDG_RUNTIME_DIR/vantrel or /tmp/vantrel-UID",
       "where that socket lives (mode 700)"},
      {"orb.ssl.ca_file", "(none)", "TLS (orb.endpoint giop:ssl:HOST:PORT): PEM of the trusted CA"},
      {"orb.ssl.cert_key_file", "(none)", "TLS: PEM with this process's certificate, then its key"},
      {"orb.ssl.key_password", "(none)", "TLS: password of an encrypted key"},
      {"naming.service", "(none)", "naming service (corbaloc) to bind components in as HOST/INSTANCE"},
      {"manager.activate_on_start", "false", "activate components once created"},
      {"manager.modules", "(none)", "component modules to load: PATH:INIT_FUNCTION,..."},
      {"ec.kind", "periodic", "periodic or event"},
      {"ec.rate", "1000", "Hz of the periodic execution context"},
      {"component.max_ports", "1024", "most ports one component holds"},
      {"port.max_connectors", "64", "most connectors one port holds"},
      {"port.max_taps", "8", "most taps (watching tools) on one port"},
      {"component.max_taps", "32", "most taps on the ports of one component"},
      {"manager.tap_memory_bytes", "33554432", "memory the taps of this process may hold together"},
      {"<Type>.KEY, <Instance>.KEY", "", "per component, e.g. Vantrel0.conf.default.BranchNum=2"},
  };
  std::size_t keyWidth = 0;
  std::size_t valueWidth = 0;
  for (const Row& row : rows) {
    keyWidth = std::max(keyWidth, std::string(row.key).size());
    // Values over 12 characters do not count towards the column width, otherwise the endpoint's 23
    // would push every meaning to the right. With the present rows the column is 8 wide, and a
    // longer value shifts only its own line.
    if (std::string(row.value).size() <= 12) valueWidth = std::max(valueWidth, std::string(row.value).size());
  }
  std::string text = "Keys and defaults:";
  for (const Row& row : rows) {
    std::string line = "  " + std::string(row.key);
    // The line holds two blanks and the key so far, at most keyWidth + 2, so the subtraction
    // cannot wrap below zero. The longest key has 29 characters and still gets the two blanks that
    // mark its end; "ec.rate" gets 24.
    line.append(keyWidth + 4 - line.size(), ' ');
    line += row.value;
    if (std::string(row.value).size() < valueWidth)
      line.append(valueWidth - std::string(row.value).size(), ' ');
    line += std::string(row.value).empty() ? "" : "  ";
    text += "\n" + line + row.meaning;
  }
  return text;
}

}  // namespace

// The numeric defaults must lie within the ranges of checkManagerValues, because that check also
// runs when no option is given and would otherwise refuse a plain start.
Properties managerDefaults() {
  Properties p;
  p.setProperty("orb.endpoint", "giop:tcp:127.0.0.1:2810");
  p.setProperty("orb.call_timeout_ms", "3000");
  p.setProperty("orb.connect_timeout_ms", "1000");
  p.setProperty("orb.max_message_size", "4194304");
  p.setProperty("orb.idle_connection_timeout_s", "180");
  p.setProperty("orb.idle_outgoing_timeout_s", "5");
  p.setProperty("orb.threads_per_connection", "1");
  // Taken from the constant, as are the tap limits below, whereas the help table repeats the
  // number as text and does not follow a change of the constant.
  p.setProperty("orb.connection_watch_ms", std::to_string(kDefaultConnectionWatchMs));
  p.setProperty("orb.trace_level", "0");
  p.setProperty("orb.allow_insecure", "false");
  // One switch for a machine set up without our omniORB (VANTREL_PATCHED_OMNIORB=0 scripts/bootstrap).
  const char* patched = std::getenv("VANTREL_PATCHED_OMNIORB");
  // Only the exact text "0" gives "true"; an unset variable, an empty one or any other text gives
  // "false". This is still just a default, so the config file or --set can override it. The null
  // test has to come first, since a std::string must not be built from a null pointer.
  p.setProperty("orb.allow_stock_omniorb",
                patched != nullptr && std::string(patched) == "0" ? "true" : "false");
  p.setProperty("orb.local_socket", "auto");
  p.setProperty("orb.local_socket_dir", defaultLocalSocketDir());
  p.setProperty("orb.ssl.ca_file", "");
  p.setProperty("orb.ssl.cert_key_file", "");
  p.setProperty("orb.ssl.key_password", "");
  // While this is empty, createComponent publishes a component without binding it in a naming
  // service.
  p.setProperty("naming.service", "");
  p.setProperty("manager.activate_on_start", "false");
  p.setProperty("manager.modules", "");
  p.setProperty("ec.kind", "periodic");
  p.setProperty("ec.rate", "1000");
  p.setProperty("ec.command_timeout_ms", "2000");
  p.setProperty("component.max_ports", "1024");
  p.setProperty("port.max_connectors", "64");
  p.setProperty("port.shared_memory", "auto");
  p.setProperty("port.max_taps", std::to_string(TapLimits::kDefaultPerPort));
  p.setProperty("component.max_taps", std::to_string(TapLimits::kDefaultPerComponent));
  p.setProperty("manager.tap_memory_bytes", std::to_string(TapLimits::kDefaultMemoryBytes));
  return p;
}

// Keys are written into `into` as they are met, so a failure partway through can leave some of
// them set; the caller must then not go on with that configuration.
Outcome loadYamlConfig(const std::string& path, Properties& into) {
  try {
    const YAML::Node root = YAML::LoadFile(path);
    // An empty file has a null root and counts as a file that changes nothing. A bare scalar or a
    // top-level sequence is refused because its value would have no key.
    if (!root.IsMap() && !root.IsNull())
      return Outcome::failure("config file " + path + " is not a map of keys");
    flatten(root, "", into);
    return Outcome::success();
  } catch (const YAML::BadFile&) {
    return Outcome::failure("cannot read config file " + path);
  } catch (const YAML::Exception& e) {
    // The mark counts lines from 0 while editors count from 1, hence the + 1.
    return Outcome::failure("config file " + path + " is not valid YAML: " + e.msg + " (line " +
                            std::to_string(e.mark.line + 1) + ")");
  }
}

ManagerCommandLine parseManagerCommandLine(int argc, char** argv) {
  ManagerCommandLine result;
  result.config = managerDefaults();
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "vantrel";

  CLI::App app{"Hosts components on the middleware's manager."};
  app.name(program);
  std::string configFile;
  std::vector<std::string> sets;
  app.add_option("--config", configFile, "YAML configuration file; nested keys are dotted keys")
      ->type_name("FILE");
  // An option bound to a vector would otherwise also take the arguments that follow; without extra
  // arguments each --set takes exactly one pair and has to be repeated for the next.
  app.add_option("--set", sets, "set a configuration key (repeatable; applied after --config)")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  app.set_version_flag("--version", std::string(VANTREL_VERSION));
  app.footer(keysAndDefaults());

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    result.action = ManagerCommandLine::Action::Exit;
    result.exitStatus = 0;
    return result;
  } catch (const CLI::CallForVersion&) {
    std::cout << app.get_display_name() << " " << VANTREL_VERSION << "\n";
    result.action = ManagerCommandLine::Action::Exit;
    result.exitStatus = 0;
    return result;
  } catch (const CLI::ParseError& e) {
    logLine(std::string(e.what()) + " (try --help)");
    result.action = ManagerCommandLine::Action::Exit;
    result.exitStatus = 2;
    return result;
  }

  // Without --config this step succeeds at once and the defaults stand. It has to run before the
  // --set loop, so that a pair on the command line wins over the file.
  if (Outcome loaded = configFile.empty() ? Outcome::success() : loadYamlConfig(configFile, result.config);
      !loaded.ok) {
    logLine(loaded.reason);
    result.action = ManagerCommandLine::Action::Exit;
    result.exitStatus = 2;
    return result;
  }
  for (const auto& set : sets) {
    const auto eq = set.find('=');
    // The pair splits at its first '=', so "a=b=c" sets a to "b=c" and "a=" sets a to an empty
    // value. "=b" has no key and is refused like a text without '='.
    if (eq == std::string::npos || eq == 0) {
      logLine("--set \"" + set + "\" is not KEY=VALUE (try --help)");
      result.action = ManagerCommandLine::Action::Exit;
      result.exitStatus = 2;
      return result;
    }
    result.config.setProperty(set.substr(0, eq), set.substr(eq + 1));
  }
  // Runs last because a bad value may come from any of the layers, and a bad one in the file may
  // already have been replaced by --set.
  const Outcome values = checkManagerValues(result.config);
  if (!values.ok) {
    logLine(values.reason);
    result.action = ManagerCommandLine::Action::Exit;
    result.exitStatus = 2;
  }
  return result;
}

namespace {

// A whole decimal number in [low, high], blanks around it allowed; no sign, no exponent.
bool wholeNumberIn(const std::string& text, unsigned long long low, unsigned long long high) {
  // The blanks are skipped for the check only; the configuration keeps its text as given, so a
  // later reader of the value still meets them.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  const auto last = text.find_last_not_of(" \t");
  const std::string digits = text.substr(first, last - first + 1);
  // The limit of 12 digits keeps std::stoull from overflowing and throwing, and still leaves room
  // for the largest bound in use, which has 11. Leading zeros count towards it: "007" passes as 7,
  // but a 1 written with 13 digits is refused.
  if (digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long value = std::stoull(digits);
  return value >= low && value <= high;
}

}  // namespace

// Stops at the first problem, so one start reports one bad key. Manager::start relies on this
// check when it converts manager.tap_memory_bytes with std::stoull without catching anything.
Outcome checkManagerValues(const Properties& config) {
  // Per-component keys end up in the profile the component hands out: a value beyond the bound
  // of a configuration value would make that reply, and every tool that reads it, fail.
  const std::string most = std::to_string(ConfigAdmin::kMaxValueLength) + " bytes";
  for (const auto& [key, value] : config.leaves()) {
    if (key.size() > ConfigAdmin::kMaxValueLength) {
      return Outcome::failure("the key " + quoted(key) + " is " + std::to_string(key.size()) +
                              " bytes long; a key holds at most " + most);
    }
    if (value.size() > ConfigAdmin::kMaxValueLength) {
      // A key may be nearly as long as the limit itself, so the message shows at most its first
      // 128 characters.
      const std::string shown = key.size() <= 128 ? key : key.substr(0, 128) + "...";
      return Outcome::failure(shown + " is " + std::to_string(value.size()) +
                              " bytes long; a value holds at most " + most);
    }
  }
  struct Range {
    const char* key;
    unsigned long long low;
    unsigned long long high;
    const char* unit;
  };
  // A zero timeout would mean "wait for ever"; omniORB refuses messages below 8 KiB, and a limit
  // above 256 MiB would let one request take that much memory.
  static const Range ranges[] = {
      {"orb.call_timeout_ms", 1, 600000, "milliseconds"},
      {"orb.connect_timeout_ms", 1, 600000, "milliseconds"},
      {"orb.max_message_size", 8192, 268435456, "bytes"},
      {"orb.idle_connection_timeout_s", 1, 86400, "seconds"},
      {"orb.idle_outgoing_timeout_s", 1, 86400, "seconds"},
      {"orb.threads_per_connection", 1, 1000, "threads"},
      {"orb.connection_watch_ms", 1, 60000, "milliseconds"},
      {"orb.trace_level", 0, 40, "(omniORB's trace level)"},
      {"ec.command_timeout_ms", 1, 600000, "milliseconds"},
      // The upper ends only keep a slip of the keyboard from lifting the bounds altogether.
      {"component.max_ports", 1, 1000000, "ports"},
      {"port.max_connectors", 1, 100000, "connectors"},
      {"port.max_taps", 1, 10000, "taps"},
      {"component.max_taps", 1, 100000, "taps"},
      // At least one tap of a few samples; at most what no machine of ours would spare for watching.
      {"manager.tap_memory_bytes", 65536, 68719476736ULL, "bytes"},
  };
  for (const Range& range : ranges) {
    const std::string value = config.getProperty(range.key);
    // A key left blank in the YAML file arrives here as an empty string and is refused; it does
    // not fall back to its default.
    if (!wholeNumberIn(value, range.low, range.high)) {
      return Outcome::failure(std::string(range.key) + " " + quoted(value) + " is not a whole number from " +
                              std::to_string(range.low) + " to " + std::to_string(range.high) + " " +
                              range.unit);
    }
  }
  const std::string endpoint = config.getProperty("orb.endpoint");
  // The last colon is the one before the port, even when the host contains colons:
  // "giop:tcp:[::1]:2810" yields "2810".
  const auto colon = endpoint.find_last_of(':');
  // Only a giop:tcp: or giop:ssl: endpoint has a port to check; any other form is refused by the
  // manager with the forms it takes.
  const bool giop = endpoint.rfind("giop:tcp:", 0) == 0 || endpoint.rfind("giop:ssl:", 0) == 0;
  // Text after the last colon must be a port, so "giop:tcp:myhost" is refused because "myhost" is
  // no number, as is a port of 70000. An endpoint that ends in a colon is not judged here.
  if (giop && colon != std::string::npos && colon + 1 < endpoint.size() &&
      !wholeNumberIn(endpoint.substr(colon + 1), 0, 65535)) {
    return Outcome::failure("orb.endpoint " + quoted(endpoint) + " has no port from 0 to 65535");
  }
  const std::string local = config.getProperty("orb.local_socket", "auto");
  static const char* const kSwitchWords[] = {"auto", "true", "false", "1", "0", "yes", "no", "on", "off"};
  // The comparison is exact and case-sensitive, so "True" is refused. The message names three of
  // the nine accepted words.
  if (std::find(std::begin(kSwitchWords), std::end(kSwitchWords), local) == std::end(kSwitchWords)) {
    return Outcome::failure("orb.local_socket " + quoted(local) + " is not auto, true or false");
  }
  const std::string shm = config.getProperty("port.shared_memory", "auto");
  if (shm != "auto" && shm != "off") {
    return Outcome::failure("port.shared_memory " + quoted(shm) + " is neither auto nor off");
  }
  const std::string naming = config.getProperty("naming.service");
  // Empty means no naming service and passes. Otherwise only the scheme at the start is compared;
  // whether the address can be reached is not tested here.
  if (!naming.empty() && naming.rfind("corbaloc:", 0) != 0 && naming.rfind("corbaname:", 0) != 0 &&
      naming.rfind("IOR:", 0) != 0) {
    return Outcome::failure("naming.service " + quoted(naming) +
                            " is no object address (corbaloc::HOST:PORT/NameService, corbaname: or IOR:)");
  }
  return Outcome::success();
}

}  // namespace RTC
