#include "tools/launch/Launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>

#include "middleware/RTObject.h"
#include "tools/mwctl/DirectoryClient.h"
#include "tools/mwctl/TextTable.h"
#include "tools/mwctl/ToolError.h"

namespace launch {
namespace {

// A directory passes access(X_OK) too; only a regular file can be run.
bool isExecutable(const std::string& path) {
  struct stat status {};
  return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string ownFolder() {
  char buffer[PATH_MAX] = {0};
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// How long a stopped program has between SIGTERM and SIGKILL.
constexpr int kStopGraceMs = 5000;

}  // namespace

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
    if (!folder.empty() && isExecutable(folder + "/" + program)) return folder + "/" + program;
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  return "";
}

Launcher::Launcher(const mwctl::SystemFile& system, mwctl::Resolver& resolver, mwctl::SignalWaker& waker)
    : system_(system),
      resolver_(resolver),
      waker_(waker),
      wiring_(resolver, system, [this](const std::string& line) { say(line); }) {
  for (const auto& process : system_.processes) running_.push_back(Running{&process, nullptr, 0});
}

Launcher::~Launcher() { stopAll(); }

void Launcher::say(const std::string& line) { std::cout << "[launch] " << line << std::endl; }

void Launcher::startProcess(Running& running) {
  const mwctl::SystemFile::Process& process = *running.process;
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
  running.child = std::make_unique<ChildProcess>(process.programPath, args);
  int out = -1, err = -1;
  std::string error;
  if (!running.child->start(out, err, error)) {
    throw mwctl::ToolError("process " + process.name + " (line " + std::to_string(process.line) +
                           "): " + error);
  }
  pump_.add(out, process.name, STDOUT_FILENO);
  pump_.add(err, process.name, STDERR_FILENO);
  ++running.starts;
  say("started " + process.name + " (" + process.program + ", pid " + std::to_string(running.child->pid()) +
      ") on " + process.endpoint);
}

void Launcher::waitUntilReady(Running& running) {
  wiring_.waitForProcess(*running.process, [&] { return running.child->running() && !waker_.interrupted(); });
}

void Launcher::printStatus() {
  mwctl::TextTable table;
  table.add({"PROCESS", "PROGRAM", "PID", "ENDPOINT", "COMPONENT", "STATE"});
  for (auto& running : running_) {
    const auto& process = *running.process;
    const std::string pid =
        running.child && running.child->running() ? std::to_string(running.child->pid()) : "-";
    if (process.components.empty())
      table.add({process.name, process.program, pid, process.endpoint, "-", "-"});
    for (const auto& component : process.components) {
      std::string state = "?";
      try {
        state =
            RTC::toString(resolver_.component(wiring_.addressOf(process.name + "/" + component.name)).state);
      } catch (const mwctl::ToolError&) {
        state = "UNREACHABLE";
      }
      table.add({process.name, process.program, pid, process.endpoint, component.name, state});
    }
  }
  std::cout << table.render("  ") << std::flush;
  std::cout << "  " << system_.connections.size() << " connection(s) as in " << system_.source
            << "; Ctrl-C stops the system" << std::endl;
}

void Launcher::superviseOnce() {
  for (auto& running : running_) {
    const auto& process = *running.process;
    if (running.child && !running.child->running()) {
      if (!process.respawn) {
        if (running.starts > 0)
          say(process.name + " ended (" + running.child->howItEnded() + "); it is not respawned");
        running.starts = -1;  // reported once
        running.child.reset();
        continue;
      }
      say(process.name + " ended (" + running.child->howItEnded() + "); starting it again");
      try {
        startProcess(running);
        running.needsWiring = true;
        running.wiringFailures = 0;
      } catch (const mwctl::ToolError& e) {
        say("restarting " + process.name + " failed: " + e.what());
        running.child.reset();
        continue;
      }
    }
    if (!running.needsWiring) continue;
    try {
      waitUntilReady(running);
      // The whole file: what the restart broke is made again, what still matches stays.
      wiring_.apply();
      running.needsWiring = false;
      printStatus();
    } catch (const mwctl::ToolError& e) {
      // The first calls to a restarted process can meet a pooled connection to the process before
      // it and fail once: said only when the next round fails too.
      if (++running.wiringFailures > 1)
        say("wiring " + process.name + " again failed: " + e.what() + "; trying again");
    }
  }
}

void Launcher::stopAll() {
  if (stopped_) return;
  stopped_ = true;
  wiring_.deactivateAll();
  for (auto it = running_.rbegin(); it != running_.rend(); ++it) {
    if (!it->child || !it->child->running()) continue;
    it->child->stop(kStopGraceMs);
    say("stopped " + it->process->name + " (" + it->child->howItEnded() + ")");
  }
  pump_.stop();
}

int Launcher::run() {
  try {
    for (auto& running : running_) startProcess(running);
    for (auto& running : running_) {
      if (waker_.interrupted()) break;
      waitUntilReady(running);
    }
    if (!waker_.interrupted()) {
      wiring_.apply();
      printStatus();
    }
  } catch (const mwctl::ToolError& e) {
    std::cerr << "vantrel-launch: " << e.what() << "; stopping what was started" << std::endl;
    stopAll();
    return 1;
  }
  while (!waker_.interrupted()) {
    waker_.wait(std::chrono::milliseconds(200));
    if (!waker_.interrupted()) superviseOnce();
  }
  say("stopping");
  stopAll();
  return 0;
}

}  // namespace launch
