#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::tools {

// A whole system as a YAML file: its processes with their components, the connections between
// ports and the order of activation. docs/system-files.md describes the format.
struct SystemFile {
  struct Component {
    std::string name;                                                // instance name ("Vantrel0")
    std::vector<std::pair<std::string, std::string>> configuration;  // in file order
    bool activate = true;
    std::vector<std::string> after;  // "PROCESS/COMPONENT" activated before this one
    int line = 0;
  };
  struct Process {
    std::string name;
    std::string program;      // as written
    std::string programPath;  // what is run; empty when the file was read without a program lookup
    std::string endpoint;     // "HOST:PORT", canonical: 127.0.0.1 for localhost, no leading zeros
    std::string host;         // the name of the host it runs on, one of `hosts`; empty when none
    std::string configFile;   // absolute, or empty
    std::vector<std::pair<std::string, std::string>> sets;  // --set KEY=VALUE
    std::vector<std::string> args;                          // the program's own options
    bool respawn = false;
    std::vector<Component> components;
    int line = 0;
  };
  struct Connection {
    std::string from;  // "PROCESS/COMPONENT.PORT", an out-port
    std::string to;    // an in-port
    std::string dataflow = "Push";
    std::string subscription;  // Push: "New", "Flush" or "Periodic"; empty for Pull
    std::string pushRate;      // Periodic
    std::string pushCall;      // Push: "twoway" (also when the file says nothing) or "oneway"
    int line = 0;
    // The connector name the system gives it, so a stale one is recognised after a restart.
    std::string connectorName() const { return from + ">" + to; }
  };

  struct Host {
    std::string name;
    std::string address;  // canonical, as endpoints are; the address its processes' endpoints use
    int line = 0;
  };

  std::string source;       // the file's name, for messages
  std::vector<Host> hosts;  // empty: every process runs where the file is launched
  std::vector<Process> processes;
  std::vector<Connection> connections;
  int portWaitMs = 5000;    // how long a connection waits for its ports to appear
  int startWaitMs = 15000;  // how long a started process has until its directory answers

  // "PROCESS/COMPONENT" in activation order: each after those it names, otherwise in file order.
  std::vector<std::string> activationOrder() const;
  const Process* findProcess(const std::string& name) const;
  const Host* findHost(const std::string& name) const;
  const Component* findComponent(const std::string& qualified) const;  // "PROCESS/COMPONENT"
};

// What one file may hold. The size bound comes first, before the text is parsed: the parser builds
// the whole tree at many times the text's size, so it is the size that bounds memory.
constexpr std::size_t kSystemFileMaxBytes = 1 << 20;
constexpr std::size_t kSystemFileMaxProcesses = 1000;
constexpr std::size_t kSystemFileMaxComponents = 50000;  // in all processes
constexpr std::size_t kSystemFileMaxConnections = 50000;
constexpr std::size_t kSystemFileMaxKeys = 10000;  // in one mapping (set:, configuration:) or list

// A file that cannot be used: "FILE:LINE: what is wrong".
class SystemFileError : public std::runtime_error {
 public:
  explicit SystemFileError(const std::string& what) : std::runtime_error(what) {}
};

// Finds the executable of a program name; empty when there is none.
using ProgramLookup = std::function<std::string(const std::string& program)>;

// Reads and checks the whole file before anything uses it: its size and counts, a second
// document, unknown keys, missing ones, unknown programs (when `lookup` is given), duplicate names
// and endpoints (compared in their canonical spelling, which `endpoint` holds), connections to
// ports of unknown components, a cycle in the activation order; with hosts, an unknown host, an
// endpoint off its host's address, two hosts on one address, a connection to a process of no host.
// Throws SystemFileError.
SystemFile readSystemFile(const std::string& path, const ProgramLookup& lookup);
SystemFile parseSystemText(const std::string& text, const std::string& source, const std::string& baseDir,
                           const ProgramLookup& lookup);

// The YAML text of `system`, which parseSystemText reads back to the same system.
std::string writeSystemText(const SystemFile& system);

// "PROCESS/COMPONENT.PORT" into its three parts; false when it is not of that shape.
bool splitQualifiedPort(const std::string& text, std::string& process, std::string& component,
                        std::string& port);

}  // namespace vantrel::tools
