#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/e2e/Driver.h"

namespace bench {

// One of the efficiency targets, judged on this run's figures. Reported, never asserted.
struct Target {
  std::string name;  // what is compared, e.g. "event p50 / floor p50, N=4"
  double value = 0;  // the measured ratio or quantity
  double limit = 0;
  bool atMost = true;  // met when value <= limit (else when value >= limit)
  bool measured = false;
  bool met() const { return measured && (atMost ? value <= limit : value >= limit); }
};

std::vector<Target> judgeTargets(const RunResults& results);

// The one table of a run (micro benchmarks, end-to-end rows, the frozen sink, the targets).
void printReport(const RunResults& results, const nlohmann::json& micro, std::FILE* out);

nlohmann::json toJson(const RunResults& results, const nlohmann::json& micro);

}  // namespace bench
