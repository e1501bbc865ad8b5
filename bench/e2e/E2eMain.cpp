// The end-to-end bench. One executable plays every role, chosen by the first argument:
//   run [options]   the driver: starts the other roles, is the source, prints the table, writes JSON
//   sinks ...       a sink process (SinkHost.h)
//   relay           the transport's floor (FloorRelay.h)
//   put-probe ...   ways to send one sample's puts to N sinks, compared (PutProbe.h)
//   dds-hub ...     the DDS hub (DdsHub.h)
//   dds-sinks ...   a DDS sink process (DdsSinkHost.h)
//   roudi           keeps iceoryx's RouDi for the dds-shm rows while the driver lives (Roudi.h)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/e2e/DdsHub.h"
#include "bench/e2e/DdsSinkHost.h"
#include "bench/e2e/Driver.h"
#include "bench/e2e/FloorRelay.h"
#include "bench/e2e/PutProbe.h"
#include "bench/e2e/Report.h"
#include "bench/e2e/Roudi.h"
#include "bench/e2e/SinkHost.h"

namespace {

const char* const kUsage =
    "usage: vantrel_e2e_bench run [--quick] [--out FILE] [--micro-json FILE] [--log-dir DIR]\n"
    "                             [--branches 1,4,16,64] [--hubs "
    "floor,defaults,event,event-oneway,event-local,periodic,dds,dds-shm]\n"
    "                             [--rate HZ] [--seconds S] [--no-search] [--no-freeze] [--no-tap-cost] "
    "[--alt-vantrel "
    "PATH]\n"
    "                             [--latency-dir DIR]\n";

// Resolves the running binary through /proc, whatever argv[0] or the working directory is, and
// returns an empty string when the link cannot be read.
std::string selfPath() {
  char path[4096];
  // readlink writes no terminator, so one byte is held back for the NUL added below.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

// "1,4,16" gives {1, 4, 16}. A trailing comma adds nothing, but an empty item in the middle, as in
// "1,,4", or a word makes std::stoi throw, and main() turns that into exit code 1.
std::vector<int> parseList(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(std::stoi(item));
  return values;
}

// Parsing starts at index 2, after the program and the role. An unknown option returns 2 before
// anything is started; a missing or malformed value leaves as an exception for main() to report.
int runMain(int argc, char** argv) {
  bench::DriverOptions o;
  o.self = selfPath();
  o.outJson = "bench/results/latest.json";
  o.logDir = "bench/results";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own i, so an option's value is not parsed as the next option.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--quick") {
      o.quick = true;
    } else if (arg == "--out") {
      o.outJson = value();
    } else if (arg == "--micro-json") {
      o.microJson = value();
    } else if (arg == "--log-dir") {
      o.logDir = value();
    } else if (arg == "--branches") {
      o.branches = parseList(value());
    } else if (arg == "--rate") {
      o.fixedRate = std::stod(value());
    } else if (arg == "--seconds") {
      o.fixedSeconds = std::stod(value());
    } else if (arg == "--hubs") {
      // The given list replaces the default hubs instead of adding to them.
      o.hubs.clear();
      std::stringstream in(value());
      std::string item;
      while (std::getline(in, item, ',')) o.hubs.push_back(item);
    } else if (arg == "--alt-vantrel") {
      o.altVantrel = value();
    } else if (arg == "--latency-dir") {
      o.latencyDir = value();
    } else if (arg == "--no-search") {
      o.rateSearch = false;
    } else if (arg == "--no-freeze") {
      o.freeze = false;
    } else if (arg == "--no-tap-cost") {
      o.tapCost = false;
    } else {
      std::fprintf(stderr, "unknown option '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  // Applied after the loop, so --quick wins wherever it stands on the command line. For --seconds
  // it is only a cap: 0.3 stays 0.3, while the default 10 becomes 0.5.
  if (o.quick) {
    // Under a minute with the micro benchmarks: short windows, the rate search only at N=4.
    o.warmupSeconds = 0.2;
    o.fixedSeconds = std::min(o.fixedSeconds, 0.5);
    o.trialSeconds = 0.25;
    o.bisectSteps = 1;
    o.idleSeconds = 0.5;
    o.freezeSeconds = 0.5;
  }

  nlohmann::json micro;
  if (!o.microJson.empty()) {
    std::ifstream in(o.microJson);
    // With exceptions off, malformed JSON comes back as a discarded value, which is swapped for
    // null below. A missing or broken micro file therefore does not stop the run.
    if (in) micro = nlohmann::json::parse(in, nullptr, false);
    if (micro.is_discarded()) micro = nlohmann::json();
  }
  const bench::RunResults results = bench::runDriver(o);
  // Printed before the output file is opened, so an unwritable path loses the JSON but not the
  // measurements of a long run.
  bench::printReport(results, micro, stdout);
  std::ofstream out(o.outJson);
  out << bench::toJson(results, micro).dump(2) << "\n";
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", o.outJson.c_str());
    return 1;
  }
  std::printf("\nresults: %s\n", o.outJson.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  try {
    if (role == "run") return runMain(argc, argv);
    if (role == "sinks") return bench::runSinkHost(argc - 1, argv + 1);
    if (role == "relay") return bench::runFloorRelay(argc - 1, argv + 1);
    if (role == "put-probe") return bench::runPutProbe(argc - 1, argv + 1);
    if (role == "dds-hub") return bench::runDdsHub(argc - 1, argv + 1);
    if (role == "dds-sinks") return bench::runDdsSinkHost(argc - 1, argv + 1);
    if (role == "roudi") return bench::runRoudiKeeper(argc - 1, argv + 1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel_e2e_bench %s: %s\n", role.c_str(), e.what());
    return 1;
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "vantrel_e2e_bench %s: CORBA::%s\n", role.c_str(), e._name());
    return 1;
  }
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}
