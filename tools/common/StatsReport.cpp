/*
 * Turns a StatsSnapshot into the closing summary and the live report, each as text and as JSON.
 * Text rounds its rates through printf precision, JSON through rounded(). The live forms take
 * their rate from the caller, which IntervalRate can supply, while the summaries use the
 * snapshot's average from first to last arrival.
 */
#include "tools/common/StatsReport.h"

#include <cstdio>

namespace vantrel::tools {
namespace {

// Adds half a unit and truncates, which rounds to the nearest multiple for values that are not
// negative: 12.36 with unit 0.1 becomes 123.6, then 124.1, then 124, so about 12.4.
double rounded(double value, double unit) {
  return static_cast<double>(static_cast<long long>(value / unit + 0.5)) * unit;
}

}  // namespace

std::string summaryText(const std::string& name, const StatsSnapshot& s, const char* clock) {
  char text[640];
  std::snprintf(text, sizeof text,
                "summary of %s (clock %s)\n"
                "  received    %llu  (%.1f Hz over %.2f s)\n"
                "  gaps        %llu\n"
                "  duplicates  %llu\n"
                "  reordered   %llu\n"
                "  repeats     %llu  (pulled again: the peer had nothing newer)\n"
                "  unstamped   %llu  (stamp 0: not counted as received)\n"
                "  latency_us  p50 %lld  p90 %lld  p99 %lld  max %lld\n",
                name.c_str(), clock, static_cast<unsigned long long>(s.received), s.rateHz, s.seconds,
                static_cast<unsigned long long>(s.gaps), static_cast<unsigned long long>(s.duplicates),
                static_cast<unsigned long long>(s.reordered), static_cast<unsigned long long>(s.repeats),
                static_cast<unsigned long long>(s.unstamped), static_cast<long long>(s.p50Us),
                static_cast<long long>(s.p90Us), static_cast<long long>(s.p99Us),
                static_cast<long long>(s.maxUs));
  return text;
}

nlohmann::json summaryJson(const std::string& name, const StatsSnapshot& s, const char* clock) {
  // A two-element list that starts with a string becomes a key and its value, so the outer list is
  // an object and latency_us a nested one.
  return {{"name", name},
          {"clock", clock},
          {"received", s.received},
          {"gaps", s.gaps},
          {"duplicates", s.duplicates},
          {"reordered", s.reordered},
          {"repeats", s.repeats},
          {"unstamped", s.unstamped},
          {"seconds", rounded(s.seconds, 0.001)},
          {"rate_hz", rounded(s.rateHz, 0.1)},
          {"latency_us", {{"p50", s.p50Us}, {"p90", s.p90Us}, {"p99", s.p99Us}, {"max", s.maxUs}}}};
}

std::string liveText(const std::string& name, const StatsSnapshot& s, double intervalRateHz) {
  char text[400];
  // Unlike the summary, this text has no final newline; the caller has to end the line.
  std::snprintf(text, sizeof text,
                "live %s received=%llu rate_hz=%.1f gaps=%llu duplicates=%llu reordered=%llu p50_us=%lld "
                "p99_us=%lld max_us=%lld repeats=%llu unstamped=%llu",
                name.c_str(), static_cast<unsigned long long>(s.received), intervalRateHz,
                static_cast<unsigned long long>(s.gaps), static_cast<unsigned long long>(s.duplicates),
                static_cast<unsigned long long>(s.reordered), static_cast<long long>(s.p50Us),
                static_cast<long long>(s.p99Us), static_cast<long long>(s.maxUs),
                static_cast<unsigned long long>(s.repeats), static_cast<unsigned long long>(s.unstamped));
  return text;
}

nlohmann::json liveJson(const std::string& name, const StatsSnapshot& s, double intervalRateHz) {
  // The name sits under the key "live" instead of "name", which tells these records from summaries
  // in one stream.
  return {{"live", name},
          {"received", s.received},
          {"rate_hz", rounded(intervalRateHz, 0.1)},
          {"gaps", s.gaps},
          {"duplicates", s.duplicates},
          {"reordered", s.reordered},
          {"repeats", s.repeats},
          {"unstamped", s.unstamped},
          {"latency_us", {{"p50", s.p50Us}, {"p99", s.p99Us}, {"max", s.maxUs}}}};
}

// Keeps the last count and time, so one object serves one receiver, and the count must not fall
// between calls because the difference is unsigned. The first call has nothing to compare with and
// returns 0. A count of 100, then 150 half a second later, gives 50 / 0.5 = 100 Hz.
double IntervalRate::update(std::uint64_t received, std::chrono::steady_clock::time_point now) {
  double rate = 0;
  if (started_) {
    const double seconds = std::chrono::duration<double>(now - lastTime_).count();
    if (seconds > 0) rate = static_cast<double>(received - lastCount_) / seconds;
  }
  started_ = true;
  lastCount_ = received;
  lastTime_ = now;
  return rate;
}

}  // namespace vantrel::tools
