/*
 * Grants byte reservations against a shared limit through a compare-exchange loop and returns the
 * bytes on release.
 */
#include "middleware/tap/TapBudget.h"

namespace RTC {

std::shared_ptr<TapBudget> TapBudget::create(std::uint64_t limitBytes) {
  return std::shared_ptr<TapBudget>(new TapBudget(limitBytes));
}

std::optional<TapBudget::Reservation> TapBudget::reserve(std::uint64_t bytes) {
  std::uint64_t held = reserved_.load(std::memory_order_relaxed);
  do {
    // Testing bytes first keeps limit_ - bytes from wrapping, and the subtraction avoids overflow
    // in held + bytes.
    if (bytes > limit_ || held > limit_ - bytes) return std::nullopt;
  } while (!reserved_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return Reservation(shared_from_this(), bytes);
}

void TapBudget::Reservation::release() {
  if (budget_ && bytes_ > 0) budget_->reserved_.fetch_sub(bytes_, std::memory_order_relaxed);
  budget_.reset();
  bytes_ = 0;
}

}  // namespace RTC
