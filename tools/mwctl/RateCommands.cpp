// hz, bw: how often and how much a port carries, measured on what its tap sees (the times the port
// saw each sample), so measuring takes nothing from the port's consumers.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <string>

#include "tools/client/SignalWaker.h"
#include "tools/mwctl/Context.h"
#include "tools/mwctl/PortWatch.h"

namespace vantrel::tools {
namespace {

using Clock = std::chrono::steady_clock;

struct RateOptions {
  std::string port;
  std::size_t window = 10000;
  double duration = 0;
  std::uint64_t count = 0;  // reports; 0: until Ctrl-C or --duration
};

// The last `window` samples: arrival time and size.
struct Window {
  // The range check on --window keeps the size at 2 or more, so a sample just added is still in
  // the window afterwards.
  explicit Window(std::size_t size) : size(size) {}
  void add(std::uint64_t arrivalNs, std::size_t bytes) {
    samples.emplace_back(arrivalNs, bytes);
    while (samples.size() > size) samples.pop_front();
  }
  std::size_t size;
  std::deque<std::pair<std::uint64_t, std::size_t>> samples;
};

struct PeriodStats {
  double rateHz = 0, min = 0, max = 0, stdDev = 0;
  std::size_t periods = 0;
};

// Arrivals at 0, 0.1 and 0.3 s give periods of 0.1 and 0.2: mean 0.15 s, rate 6.667 Hz, and a
// deviation of sqrt(0.025 - 0.0225) = 0.05 s. Fewer than two samples have no period, and the
// result is zeros.
PeriodStats periods(const Window& w) {
  PeriodStats s;
  if (w.samples.size() < 2) return s;
  double sum = 0, sumSq = 0;
  s.min = 1e300;
  for (std::size_t i = 1; i < w.samples.size(); ++i) {
    // Arrival times come from the wall clock of the port's host; a step backwards counts as 0.
    const double p = w.samples[i].first >= w.samples[i - 1].first
                         ? static_cast<double>(w.samples[i].first - w.samples[i - 1].first) / 1e9
                         : 0.0;
    sum += p;
    sumSq += p * p;
    s.min = std::min(s.min, p);
    s.max = std::max(s.max, p);
  }
  s.periods = w.samples.size() - 1;
  const double mean = sum / static_cast<double>(s.periods);
  // If the samples share one arrival time the mean is 0, and the rate is given as 0 rather than
  // infinite.
  s.rateHz = mean > 0 ? 1.0 / mean : 0;
  // Mean of the squares minus square of the mean. Rounding can make the difference slightly
  // negative for even periods, and sqrt would then return NaN, hence the floor of 0.
  s.stdDev = std::sqrt(std::max(0.0, sumSq / static_cast<double>(s.periods) - mean * mean));
  return s;
}

std::string bytesPerSecond(double b) {
  char text[32];
  // Units are decimal: 1500 prints as 1.50 kB/s, 999 as 999 B/s.
  if (b >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f MB/s", b / 1e6);
  } else if (b >= 1e3) {
    std::snprintf(text, sizeof text, "%.2f kB/s", b / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f B/s", b);
  }
  return text;
}

enum class Measure { Rate, Bandwidth };

// Polls the tap in short waits and reports about once a second, until Ctrl-C, the duration, the
// report count or a failed output ends it. A report without new samples counts towards --count
// too.
int runMeasure(Context& ctx, const RateOptions& options, Measure measure) {
  SignalWaker waker;
  PortWatch watch(ctx, options.port);
  Window window(options.window);
  const auto start = Clock::now();
  const auto end = options.duration > 0 ? start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(options.duration))
                                        : Clock::time_point::max();
  auto nextReport = start + std::chrono::seconds(1);
  std::uint64_t reports = 0, newSamples = 0;
  auto report = [&] {
    nlohmann::json doc = {{"port", watch.port().display}, {"window", window.samples.size()}};
    std::string text;
    char line[256];
    // The window keeps old samples when a port falls silent, so this counter, not the window's
    // size, decides whether there are figures to show.
    if (newSamples == 0) {
      doc["samples"] = 0;
      text = "no new samples on " + watch.port().display;
    } else if (measure == Measure::Rate) {
      const PeriodStats s = periods(window);
      doc.update({{"rate_hz", s.rateHz}, {"min_s", s.min}, {"max_s", s.max}, {"std_dev_s", s.stdDev}});
      std::snprintf(line, sizeof line,
                    "average rate: %.3f Hz  min: %.6f s  max: %.6f s  std dev: %.6f s  window: %zu", s.rateHz,
                    s.min, s.max, s.stdDev, window.samples.size());
      text = line;
    } else {
      // At least one sample is in the window here, so the start value of min is replaced and the
      // mean below divides by 1 or more.
      std::size_t total = 0, min = SIZE_MAX, max = 0;
      for (const auto& [at, bytes] : window.samples) {
        total += bytes;
        min = std::min(min, bytes);
        max = std::max(max, bytes);
      }
      const auto span =
          window.samples.size() < 2
              ? 0.0
              : static_cast<double>(window.samples.back().first - window.samples.front().first) / 1e9;
      // Over n samples there are n - 1 gaps; the first sample's bytes belong before the span.
      const double rate = span > 0 ? static_cast<double>(total - window.samples.front().second) / span : 0.0;
      // Three samples of 100 bytes over 1 s give a rate of 200 bytes per second above, yet a mean
      // of 100, because the mean counts the first sample as well.
      const double mean = static_cast<double>(total) / static_cast<double>(window.samples.size());
      doc.update({{"bytes_per_s", rate}, {"mean_bytes", mean}, {"min_bytes", min}, {"max_bytes", max}});
      std::snprintf(line, sizeof line, "average: %s  mean: %.0f B  min: %zu B  max: %zu B  window: %zu",
                    bytesPerSecond(rate).c_str(), mean, min, max, window.samples.size());
      text = line;
    }
    ctx.emit(doc, text);
    std::cout.flush();
    newSamples = 0;
    ++reports;
  };
  // With SIGPIPE ignored in main, a reader that has gone shows as a failed std::cout, which ends
  // the loop.
  while (!waker.interrupted() && Clock::now() < end && std::cout) {
    // Time left to the next report, clamped below to 1..200 ms: the upper bound keeps Ctrl-C and
    // --duration from waiting a full second, the lower one covers a report already due.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextReport - Clock::now());
    for (const auto& tapped :
         watch.poll(4096, static_cast<std::uint32_t>(std::clamp<long long>(wait.count(), 1, 200)))) {
      window.add(tapped.arrivalNs, tapped.cdr.size());
      ++newSamples;
    }
    if (Clock::now() >= nextReport) {
      report();
      if (options.count != 0 && reports >= options.count) break;
      nextReport += std::chrono::seconds(1);
      // After a stall of more than a second the missed reports are dropped, and the next is set a
      // second from now instead of several following at once.
      if (nextReport < Clock::now()) nextReport = Clock::now() + std::chrono::seconds(1);
    }
  }
  return 0;
}

void addMeasure(CLI::App& app, Action& action, const char* name, const char* help, const char* footer,
                Measure measure) {
  // Shared, because the parser writes into these options after this function has returned and the
  // action reads them later still.
  auto options = std::make_shared<RateOptions>();
  CLI::App* cmd = app.add_subcommand(name, help);
  cmd->add_option("port", options->port, "an out-port or in-port")->required()->type_name("COMP.PORT");
  cmd->add_option("--window", options->window, "the figures cover the last N samples")
      ->check(CLI::Range(static_cast<std::size_t>(2), static_cast<std::size_t>(1000000)))
      ->capture_default_str();
  cmd->add_option("--duration", options->duration, "stop after this many seconds (default: at Ctrl-C)")
      ->check(CLI::PositiveNumber)
      ->type_name("S");
  cmd->add_option("--count", options->count, "stop after this many reports");
  cmd->footer(footer);
  // Parsing only stores the action; the tap is attached when main calls it with a Context.
  cmd->callback([options, measure, &action] {
    action = [options, measure](Context& ctx) { return runMeasure(ctx, *options, measure); };
  });
}

}  // namespace

void addRateCommands(CLI::App& app, Action& action) {
  addMeasure(
      app, action, "hz", "rate of a port: average, min/max/std dev of the period",
      "A line each second over the last --window samples, timed when the port saw each one (not when mwctl\n"
      "got it). Watches through the component's tap: it takes no sample from the port's consumers.",
      Measure::Rate);
  addMeasure(
      app, action, "bw", "bytes per second a port carries",
      "A line each second over the last --window samples: the size of each sample's CDR as it travels\n"
      "(GIOP headers not counted). Watches through the component's tap: it takes no sample from anyone.",
      Measure::Bandwidth);
}

}  // namespace vantrel::tools
