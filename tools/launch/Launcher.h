#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/launch/ChildProcess.h"
#include "tools/launch/OutputPump.h"
#include "tools/mwctl/Resolver.h"
#include "tools/mwctl/SignalWaker.h"
#include "tools/mwctl/SystemFile.h"
#include "tools/mwctl/SystemWiring.h"

namespace launch {

// Runs a system file: starts its processes, waits for their directories, configures, wires and
// activates, keeps respawn processes alive, and on SIGINT/SIGTERM deactivates and stops all of
// it in reverse order.
//
// Owner: the main thread, for all of it; the output pump has a thread of its own.
class Launcher {
 public:
  Launcher(const mwctl::SystemFile& system, mwctl::Resolver& resolver, mwctl::SignalWaker& waker);
  ~Launcher();

  // Brings the system up and runs it until a signal; the exit status. Stops what it started on
  // every path out.
  int run();

 private:
  struct Running {
    const mwctl::SystemFile::Process* process;
    std::unique_ptr<ChildProcess> child;
    int starts = 0;
    bool needsWiring = false;  // restarted, and not yet wired again
    int wiringFailures = 0;    // since the restart
  };

  void say(const std::string& line);
  void startProcess(Running& running);
  void waitUntilReady(Running& running);
  void printStatus();
  // Restarts each respawn process that has ended and wires it again; reports the others once.
  void superviseOnce();
  void stopAll();

  const mwctl::SystemFile& system_;
  mwctl::Resolver& resolver_;
  mwctl::SignalWaker& waker_;
  mwctl::SystemWiring wiring_;
  OutputPump pump_;
  std::vector<Running> running_;
  bool stopped_ = false;
};

// The executable of a program named in a system file: a path (relative to the file's folder), or
// a name found beside this launcher (as built or installed), or on PATH. Empty when none.
std::string findProgram(const std::string& program, const std::string& fileDir);

}  // namespace launch
