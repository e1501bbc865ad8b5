#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/common/SampleStats.h"

namespace vantrel::tools {

// The receivers' reports (odom-sink at exit and live, mwctl stats), in one place so that scripts
// reading either tool see the same fields:
//   received, gaps, duplicates, reordered, repeats, unstamped, rate_hz, seconds, latency_us {p50, p90, p99,
//   max}.

// A block of lines for people, ending in a newline; the first line names the receiver. Scripts read
// it by the first word of a line ("received", "gaps", ..., "latency_us p50 N p90 N p99 N max N").
std::string summaryText(const std::string& name, const StatsSnapshot& s, const char* clock);
nlohmann::json summaryJson(const std::string& name, const StatsSnapshot& s, const char* clock);

// One line per report interval: the counters so far and the rate over the last interval.
std::string liveText(const std::string& name, const StatsSnapshot& s, double intervalRateHz);
nlohmann::json liveJson(const std::string& name, const StatsSnapshot& s, double intervalRateHz);

// The rate over the time since the previous call.
class IntervalRate {
 public:
  double update(std::uint64_t received,
                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  bool started_ = false;
  std::uint64_t lastCount_ = 0;
  std::chrono::steady_clock::time_point lastTime_{};
};

}  // namespace vantrel::tools
