#pragma once

#include <string>
#include <utility>

namespace RTC {

// The result of an internal operation that can fail with a reason: `ok`, or not and `reason`, one
// line for the user that says what failed (and, where there is something to do, what to do).
// Marked so that no caller drops a failure without a look.
struct [[nodiscard]] Outcome {
  bool ok = true;
  std::string reason;

  static Outcome success() { return Outcome{}; }
  static Outcome failure(std::string reason) { return Outcome{false, std::move(reason)}; }
};

}  // namespace RTC
