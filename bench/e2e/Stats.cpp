/*
 * Turns the shared sink records of one trial into loss counts and latency percentiles.
 * awaitQuiet() comes first, so that late arrivals are in; evaluate() and writeLatencies() then
 * walk the same slots, one per sequence number the source used. Nothing here changes the record.
 */
#include "bench/e2e/Stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace bench {

Percentiles percentiles(std::vector<std::int64_t>& ns) {
  Percentiles p;
  p.count = ns.size();
  // With no samples the percentiles stay 0 and count tells the reader so; back() below needs at
  // least one element.
  if (ns.empty()) return p;
  std::sort(ns.begin(), ns.end());
  const auto at = [&ns](double q) {
    // Ranks count from 1: with 10 values p50 is rank 5, index 4, and p99 is rank ceil(9.9) = 10,
    // index 9.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ns.size())));
    return static_cast<double>(ns[std::min(ns.size() - 1, rank == 0 ? 0 : rank - 1)]) / 1000.0;
  };
  p.p50 = at(0.50);
  p.p90 = at(0.90);
  p.p99 = at(0.99);
  p.max = static_cast<double>(ns.back()) / 1000.0;
  return p;
}

void awaitQuiet(const SinkRecord& record, const std::vector<std::uint32_t>& sinks, std::uint64_t expected,
                std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + limit;
  // No real total has this value, so the first pass counts as a change and starts the quiet
  // period.
  std::uint64_t seen = ~0ull;
  auto lastChange = Clock::now();
  while (Clock::now() < end) {
    std::uint64_t total = 0;
    bool complete = true;
    for (auto s : sinks) {
      const std::uint64_t got = record.counters(s).received.load(std::memory_order_acquire);
      total += got;
      if (got < expected) complete = false;
    }
    if (complete) return;
    // An arrival at any one sink restarts the quiet period for all of them.
    if (total != seen) {
      seen = total;
      lastChange = Clock::now();
    } else if (Clock::now() - lastChange >= quiet) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TrialStats evaluate(const SinkRecord& record, const std::vector<std::uint32_t>& sinks,
                    const SendResult& send) {
  TrialStats t;
  t.send = send;
  t.sinks = static_cast<std::uint32_t>(sinks.size());
  // Failed puts count too, as they used sequence numbers; the cap keeps the index inside the
  // sinks' arrays.
  const std::uint64_t samples = std::min<std::uint64_t>(send.sent + send.failed, record.capacity());
  std::vector<std::int64_t> each;
  each.reserve(samples * sinks.size());
  std::vector<std::int64_t> last(samples, 0);
  std::vector<std::uint32_t> reached(samples, 0);
  std::vector<std::int64_t> one;
  one.reserve(samples);
  for (auto s : sinks) {
    // Acquire pairs with the sinks' release, so every latency counted below is complete.
    (void)record.counters(s).received.load(std::memory_order_acquire);
    t.stale += record.counters(s).stale.load();
    const std::int64_t* lat = record.latency(s);
    const std::uint32_t* cnt = record.count(s);
    one.clear();
    for (std::uint64_t i = 0; i < samples; ++i) {
      const std::uint32_t c = __atomic_load_n(&cnt[i], __ATOMIC_ACQUIRE);
      if (c == 0) {
        ++t.lost;
        continue;
      }
      // A count of 3 is one delivery and two duplicates.
      t.duplicates += c - 1;
      ++t.deliveries;
      one.push_back(lat[i]);
      each.push_back(lat[i]);
      last[i] = std::max(last[i], lat[i]);
      ++reached[i];
    }
    // Sorting reorders `one`, which is harmless: `each` and `last` already hold their copies, and
    // `one` is refilled for the next sink.
    Percentiles p = percentiles(one);
    t.sinkP50.push_back(p.p50);
    t.sinkP99.push_back(p.p99);
  }
  std::vector<std::int64_t> complete;
  complete.reserve(samples);
  for (std::uint64_t i = 0; i < samples; ++i) {
    // With two sinks at 40 and 70 us the sample enters as 70; had one sink missed it, it would
    // count in `each` only.
    if (reached[i] == sinks.size()) complete.push_back(last[i]);
    // These samples are in `lost` as well: one that reaches none of 3 sinks adds 3 there and 1
    // here.
    if (reached[i] == 0 && !sinks.empty()) ++t.lostAtHub;
  }
  t.each = percentiles(each);
  t.last = percentiles(complete);
  return t;
}

bool writeLatencies(const SinkRecord& record, const std::vector<std::uint32_t>& sinks, const SendResult& send,
                    const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  const std::uint64_t samples = std::min<std::uint64_t>(send.sent + send.failed, record.capacity());
  for (std::uint64_t i = 0; i < samples; ++i) {
    for (auto s : sinks) {
      const bool arrived = __atomic_load_n(&record.count(s)[i], __ATOMIC_ACQUIRE) != 0;
      // The second column is the sink's number from `sinks`, not its position in that list.
      std::fprintf(out, "%llu %u %.1f\n", static_cast<unsigned long long>(i), s,
                   arrived ? static_cast<double>(record.latency(s)[i]) / 1000.0 : -1.0);
    }
  }
  return std::fclose(out) == 0;
}

}  // namespace bench
