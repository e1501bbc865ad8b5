#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tools/client/Resolver.h"
#include "tools/client/SignalWaker.h"
#include "tools/client/SystemFile.h"
#include "tools/client/SystemWiring.h"
#include "tools/common/ChildProcess.h"
#include "tools/launch/OutputPump.h"
#include "tools/launch/PeerLinks.h"

namespace vantrel::tools {

// Runs a system file: starts its processes, waits for their directories, configures, wires and
// activates, keeps respawn processes alive, and on SIGINT/SIGTERM deactivates and stops all of
// it in reverse order. It calls a process only once its directory has named the launcher's own
// child (or a process of that child's group) as the one serving the endpoint. A respawn process
// that keeps ending is started again after a pause that doubles up to a bound, and given up after
// `respawnLimit` restarts in a row (0: never).
//
// With `host` (a host of the file), it runs that host's part: it starts, configures and activates
// only the processes of that host, makes the connections they write, and leaves the rest to the
// launchers of the other hosts; connections into other hosts are made as their peers answer.
//
// Owner: the main thread, for all of it; the output pump has a thread of its own.
class Launcher {
 public:
  Launcher(const SystemFile& system, Resolver& resolver, SignalWaker& waker, int respawnLimit,
           std::string host = "");
  ~Launcher();

  // Brings the system up and runs it until a signal; the exit status. Stops what it started on
  // every path out.
  int run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Running {
    const SystemFile::Process* process;
    std::unique_ptr<ChildProcess> child;
    int starts = 0;
    bool needsWiring = false;  // restarted, and not yet wired again
    int wiringFailures = 0;    // since the restart
    bool verified = false;     // its directory named the child, since its last start
    Clock::time_point startedAt{};
    int restartsInRow = 0;    // ended each time before kSteadyRunMs
    int pauseMs = 0;          // the last pause before a restart; 0 after a steady run
    bool restartDue = false;  // ended, to be started again at restartAt
    Clock::time_point restartAt{};
    bool gaveUp = false;
  };

  void say(const std::string& line);
  void startProcess(Running& running);
  void waitUntilReady(Running& running);
  // Why the process at the endpoint of `running` is not its child; empty when it is.
  std::string stranger(const Running& running, const ProcessListing& listing) const;
  // `running` has ended (or could not start): plans its restart, or gives it up.
  void scheduleRestart(Running& running, const std::string& why);
  bool owned(const Running& running);
  bool onThisHost(const std::string& process) const;
  void printStatus();
  // Restarts each respawn process that has ended and wires it again; reports the others once.
  void superviseOnce();
  void stopAll();

  const SystemFile& system_;
  Resolver& resolver_;
  SignalWaker& waker_;
  SystemWiring wiring_;
  OutputPump pump_;
  const int respawnLimit_;
  const std::string fileHost_;  // the file's host this launcher runs; empty: the whole file
  PeerLinks peers_;
  std::string host_;  // this machine's hostname, as directories name processes
  std::vector<Running> running_;
  bool applied_ = false;  // the file was applied at least once: there may be something to deactivate
  bool stopped_ = false;
};

// The executable of a program named in a system file: a path (relative to the file's folder), or
// a name found beside this launcher (as built or installed), or on PATH. Empty when none.
std::string findProgram(const std::string& program, const std::string& fileDir);

}  // namespace vantrel::tools
