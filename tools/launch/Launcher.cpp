/*
 * Brings up the processes of a system file, keeps them running and takes them down again. run()
 * starts every process it is responsible for, waits for each to be confirmed as its own child,
 * applies the wiring, and then loops over superviseOnce and the peer links until a signal. The
 * entries in running_ carry the state between rounds: an ended respawn process goes from
 * scheduleRestart to startProcess to waitUntilReady and a fresh wiring pass. stopAll ends every
 * path, deactivating components before it stops the children in reverse order of start.
 */
#include "tools/launch/Launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "middleware/component/RTObject.h"
#include "tools/client/DirectoryClient.h"
#include "tools/client/TextTable.h"
#include "tools/client/ToolError.h"
#include "tools/common/Printable.h"

namespace vantrel::tools {
namespace {

// A directory passes access(X_OK) too; only a regular file can be run.
bool isExecutable(const std::string& path) {
  struct stat status {};
  return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string ownFolder() {
  char buffer[PATH_MAX] = {0};
  // readlink writes no terminating zero, so the path is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// How long a stopped program has between SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds kStopGrace{5000};

// The pause before restarting a process that ended doubles from the first to the bound; a process
// that ran this long before it ended is restarted after the first pause again.
constexpr int kFirstRespawnPauseMs = 200;
constexpr int kMaxRespawnPauseMs = 10000;
constexpr int kSteadyRunMs = 10000;

std::string seconds(int ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  return text;
}

std::string ownHost() {
  // The last byte stays zero because gethostname need not terminate a name it had to cut.
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  return host;
}

}  // namespace

// A name with a slash is taken as a path and is not searched for elsewhere. A bare name is tried
// beside the launcher first, so programs of the same build win over others of that name on PATH.
std::string findProgram(const std::string& program, const std::string& fileDir) {
  if (program.empty()) return "";
  if (program.find('/') != std::string::npos) {
    const std::string path = program[0] == '/' ? program : fileDir + "/" + program;
    return isExecutable(path) ? path : "";
  }
  const std::string here = ownFolder();
  // Installed, everything is in one folder; in a build tree vantrel is in comp/ beside tools/.
  for (const std::string& folder : {here, here + "/../comp", here + "/../tools"}) {
    if (isExecutable(folder + "/" + program)) return folder + "/" + program;
  }
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string folder = rest.substr(0, colon);
    // Empty PATH entries are skipped, although a shell reads them as the current folder. "/a::/b"
    // tries /a and then /b; the last entry has no colon and ends the loop.
    if (!folder.empty() && isExecutable(folder + "/" + program)) return folder + "/" + program;
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  return "";
}

// The callbacks capture this, so a Launcher must stay where it was built. peers_ takes a reference
// to wiring_, and onThisHost reads fileHost_; both are declared before peers_ in the class and so
// are built first.
Launcher::Launcher(const vantrel::tools::SystemFile& system, vantrel::tools::Resolver& resolver,
                   vantrel::tools::SignalWaker& waker, int respawnLimit, std::string host)
    : system_(system),
      resolver_(resolver),
      waker_(waker),
      wiring_(resolver, system, [this](const std::string& line) { say(line); }),
      respawnLimit_(respawnLimit),
      fileHost_(std::move(host)),
      peers_(
          system, [this](const std::string& process) { return onThisHost(process); }, resolver, wiring_,
          [this](const std::string& line) { say(line); }),
      host_(ownHost()) {
  if (!fileHost_.empty())
    wiring_.limitTo({[this](const std::string& process) { return onThisHost(process); }, false});
  for (const auto& process : system_.processes) {
    if (!fileHost_.empty() && process.host != fileHost_) continue;
    Running running;
    // Points into the caller's system file, which must outlive the launcher and keep its process
    // list unchanged.
    running.process = &process;
    running_.push_back(std::move(running));
  }
}

Launcher::~Launcher() { stopAll(); }

// Without a host, every process counts as local. With one, a name the file does not contain counts
// as not local.
bool Launcher::onThisHost(const std::string& process) const {
  if (fileHost_.empty()) return true;
  const vantrel::tools::SystemFile::Process* found = system_.findProcess(process);
  return found != nullptr && found->host == fileHost_;
}

void Launcher::say(const std::string& line) {
  std::cout << "[launch] " << vantrel::tools::printable(line) << std::endl;
}

std::string Launcher::stranger(const Running& running, const ProcessListing& listing) const {
  // With no child this is -1, which the test below rejects, so whatever answers is then a
  // stranger.
  const pid_t own = running.child ? running.child->pid() : -1;
  // A wrapper's program is a process of the child's group; the group's id is the child's pid.
  if (own > 0 && listing.host == host_ && listing.pid > 0 &&
      (listing.pid == own || ::getpgid(static_cast<pid_t>(listing.pid)) == own))
    return "";
  const std::string who =
      listing.process.empty() ? "a process that does not say which it is" : "process " + listing.process;
  return who + " (" + (listing.program.empty() ? "?" : listing.program) + "), not by the " +
         running.process->name + " this launcher started (pid " + std::to_string(own) + " on " + host_ + ")";
}

// verified alone is not enough: it stays set after the child has ended, when another process may
// have taken over the endpoint.
bool Launcher::owned(const Running& running) {
  return running.verified && running.child && running.child->running();
}

void Launcher::startProcess(Running& running) {
  const SystemFile::Process& process = *running.process;
  std::vector<std::string> args;
  if (!process.configFile.empty()) {
    args.push_back("--config");
    args.push_back(process.configFile);
  }
  for (const auto& [key, value] : process.sets) {
    args.push_back("--set");
    args.push_back(key + "=" + value);
  }
  // Last, so the file's endpoint is the one the process listens on.
  args.push_back("--set");
  args.push_back("orb.endpoint=giop:tcp:" + process.endpoint);
  for (const auto& arg : process.args) args.push_back(arg);
  // A group of its own, so a Ctrl-C on the terminal reaches the launcher only, which stops the
  // programs in order; told to end if the launcher dies first.
  ChildOptions options;
  options.output = ChildStream::pipe();
  options.errors = ChildStream::pipe();
  options.ownGroup = true;
  options.endWithParent = true;
  running.child = std::make_unique<ChildProcess>(process.programPath, args, options);
  std::string error;
  // The pipes are handed to the pump only after a successful start. On failure the ToolError
  // leaves starts, verified and startedAt untouched.
  if (!running.child->start(error)) {
    throw ToolError("process " + process.name + " (line " + std::to_string(process.line) + "): " + error);
  }
  pump_.add(running.child->takeOutput(), process.name, STDOUT_FILENO);
  pump_.add(running.child->takeErrors(), process.name, STDERR_FILENO);
  ++running.starts;
  // A confirmation holds for one start only; the new child must be named by its directory again
  // before it is called.
  running.verified = false;
  running.startedAt = Clock::now();
  say("started " + process.name + " (" + process.program + ", pid " + std::to_string(running.child->pid()) +
      ") on " + process.endpoint);
}

// The first callback lets the wait go on only while the child lives and no signal has come; the
// second judges who answers at the endpoint. If the wait throws, verified stays false.
void Launcher::waitUntilReady(Running& running) {
  wiring_.waitForProcess(
      *running.process, [&] { return running.child->running() && !waker_.interrupted(); },
      [&](const ProcessListing& listing) { return stranger(running, listing); });
  running.verified = true;
}

void Launcher::printStatus() {
  TextTable table;
  table.add({"PROCESS", "PROGRAM", "PID", "ENDPOINT", "RESTARTS", "COMPONENT", "STATE"});
  for (auto& running : running_) {
    const auto& process = *running.process;
    const bool alive = running.child && running.child->running();
    const std::string pid = alive ? std::to_string(running.child->pid()) : "-";
    std::string restarts = std::to_string(running.restartsInRow);
    if (running.gaveUp) {
      restarts += ", given up";
    } else if (running.restartDue) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(running.restartAt - Clock::now());
      // The restart time may already have passed by now, so the remainder is held at zero instead
      // of printing a negative pause.
      restarts += ", next in " + seconds(static_cast<int>(std::max<long long>(0, left.count())));
    }
    // Only its own child is asked: whatever else answers at the endpoint is not shown as the file's.
    const std::string notOwned = running.gaveUp       ? "GIVEN UP"
                                 : running.restartDue ? "RESTARTING"
                                                      : "NOT RUNNING";
    if (process.components.empty())
      table.add({printable(process.name), printable(process.program), pid, printable(process.endpoint),
                 restarts, "-", alive ? "-" : notOwned});
    for (const auto& component : process.components) {
      std::string state = notOwned;
      // The state is asked for live, with one lookup per component, and a failed lookup costs only
      // its own cell.
      if (owned(running)) {
        try {
          state = RTC::toString(
              resolver_.component(wiring_.addressOf(process.name + "/" + component.name)).state);
        } catch (const ToolError&) {
          state = "UNREACHABLE";
        }
      }
      table.add({printable(process.name), printable(process.program), pid, printable(process.endpoint),
                 restarts, printable(component.name), state});
    }
  }
  std::cout << table.render("  ") << std::flush;
  if (fileHost_.empty()) {
    std::cout << "  " << system_.connections.size() << " connection(s) as in "
              << vantrel::tools::printable(system_.source) << "; Ctrl-C stops the system" << std::endl;
    return;
  }
  std::size_t written = 0;
  // A connection belongs to the host of its "from" side, whose process name stands before the
  // first slash: "cam/grab.out" is counted when cam runs here.
  for (const auto& connection : system_.connections)
    written += onThisHost(connection.from.substr(0, connection.from.find('/')));
  std::cout << "  host " << vantrel::tools::printable(fileHost_) << " of "
            << vantrel::tools::printable(system_.source) << ": " << written << " connection(s) written here, "
            << peers_.made() << " of the " << peers_.size()
            << " into other hosts made; Ctrl-C stops this host's part" << std::endl;
}

// Only plans: superviseOnce does the restart once restartAt has passed. A run of at least
// kSteadyRunMs clears the count and the pause first, so an occasional end never adds up to the
// limit.
void Launcher::scheduleRestart(Running& running, const std::string& why) {
  const auto& process = *running.process;
  const auto ranMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - running.startedAt).count();
  if (ranMs >= kSteadyRunMs) {
    running.restartsInRow = 0;
    running.pauseMs = 0;
  }
  // With a limit of 3, the third restart still happens; when that run also ends early,
  // restartsInRow is 3 and the process is given up.
  if (respawnLimit_ > 0 && running.restartsInRow >= respawnLimit_) {
    running.gaveUp = true;
    say(process.name + " " + why + " after " + std::to_string(running.restartsInRow) +
        " restart(s) in a row; not starting it again (see its output above; --respawn-limit sets the count)");
    printStatus();
    return;
  }
  // Successive pauses are 200, 400, 800, 1600, 3200 and 6400 ms, then 10000 ms, because 12800
  // exceeds the bound.
  running.pauseMs =
      running.pauseMs == 0 ? kFirstRespawnPauseMs : std::min(2 * running.pauseMs, kMaxRespawnPauseMs);
  running.restartDue = true;
  running.restartAt = Clock::now() + std::chrono::milliseconds(running.pauseMs);
  const std::string of = respawnLimit_ > 0 ? " of " + std::to_string(respawnLimit_) : "";
  say(process.name + " " + why + "; starting it again in " + seconds(running.pauseMs) + " (restart " +
      std::to_string(running.restartsInRow + 1) + of + ")");
}

// One pass over the processes, made between signal checks. Each entry is handled by its state:
// ended, due for a restart, or waiting to be wired; an entry in none of these is left alone.
void Launcher::superviseOnce() {
  for (auto& running : running_) {
    const auto& process = *running.process;
    if (running.child && !running.child->running()) {
      const std::string how = running.child->howItEnded();
      // Without a child the entry no longer counts as ended in later rounds, so one end is handled
      // once.
      running.child.reset();
      running.needsWiring = false;
      if (!process.respawn) {
        if (running.starts > 0) say(process.name + " ended (" + how + "); it is not respawned");
        running.starts = -1;  // reported once
        continue;
      }
      scheduleRestart(running, "ended (" + how + ")");
      continue;
    }
    if (running.restartDue && Clock::now() >= running.restartAt) {
      running.restartDue = false;
      // Counted when the restart begins, not when it is planned, which is why scheduleRestart
      // announces restartsInRow + 1.
      ++running.restartsInRow;
      try {
        startProcess(running);
        running.needsWiring = true;
        running.wiringFailures = 0;
      } catch (const ToolError& e) {
        running.child.reset();
        // Without this, the time since the last successful start would count as a run. After a
        // long pause it could pass kSteadyRunMs and clear the count, so failing starts would never
        // reach the limit.
        running.startedAt = Clock::now();
        scheduleRestart(running, "could not start again (" + std::string(e.what()) + ")");
        continue;
      }
    }
    if (!running.needsWiring) continue;
    try {
      waitUntilReady(running);
      // The whole file: what the restart broke is made again, what still matches stays.
      wiring_.apply();
      applied_ = true;
      // Cleared only after the wait and the wiring succeed; a ToolError before this line leaves it
      // set, and the next round tries again.
      running.needsWiring = false;
      peers_.forget(process.name);
      peers_.poll(true);
      printStatus();
    } catch (const StrangerAtEndpoint& e) {
      // Never calls the other process; its own child, if it still runs, ends and is restarted.
      say(e.what());
      // Retrying would meet the same stranger. The stopped child is found ended in the next round
      // and takes the normal restart path, with its pause and its limit.
      running.needsWiring = false;
      if (running.child) running.child->stop(kStopGrace);
    } catch (const ToolError& e) {
      // The first calls to a restarted process can meet a pooled connection to the process before
      // it and fail once: said only when the next round fails too.
      if (++running.wiringFailures > 1)
        say("wiring " + process.name + " again failed: " + e.what() + "; trying again");
    }
  }
}

// Runs once, whether run() or the destructor calls it first. Components are deactivated while
// their processes can still answer, and only then are the processes told to end.
void Launcher::stopAll() {
  if (stopped_) return;
  stopped_ = true;
  // Only in the launcher's own children: another process at a file's endpoint is left alone.
  if (applied_) {
    wiring_.deactivateAll([this](const std::string& name) {
      for (auto& running : running_) {
        if (running.process->name == name) return owned(running);
      }
      return false;
    });
  }
  for (auto it = running_.rbegin(); it != running_.rend(); ++it) {
    // A wrapper may have ended while the program it started lives on in the same group, so a live
    // group is stopped too.
    if (!it->child || (!it->child->running() && !it->child->groupAlive())) continue;
    it->child->stop(kStopGrace);
    say("stopped " + it->process->name + " (" + it->child->howItEnded() + ")");
  }
  // Comes last, so what the programs print while they shut down is still passed on.
  pump_.stop();
}

int Launcher::run() {
  try {
    // All are started before any is waited for, so they come up side by side and one slow process
    // does not delay the start of the next.
    for (auto& running : running_) startProcess(running);
    for (auto& running : running_) {
      if (waker_.interrupted()) break;
      waitUntilReady(running);
    }
    if (!waker_.interrupted()) {
      // Set before the call, because an apply that fails halfway may already have activated
      // components that stopAll must deactivate.
      applied_ = true;
      wiring_.apply();
      peers_.poll(true);
      printStatus();
    }
  } catch (const ToolError& e) {
    std::cerr << "vantrel-launch: " << printable(e.what()) << "; stopping what was started" << std::endl;
    stopAll();
    return 1;
  }
  while (!waker_.interrupted()) {
    // The wait bounds how long an ended child goes unnoticed to about 200 ms, plus the time the
    // round itself takes.
    waker_.wait(std::chrono::milliseconds(200));
    if (waker_.interrupted()) break;
    superviseOnce();
    peers_.poll();
  }
  say("stopping");
  stopAll();
  return 0;
}

}  // namespace vantrel::tools
