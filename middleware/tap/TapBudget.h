#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace RTC {

// The memory that the tap queues of one process may hold together ("manager.tap_memory_bytes").
// A tap reserves, when it is attached, all that its queue may ever hold; the queue keeps the
// reservation and gives it back when it goes. So the bytes of every queue of every component
// together never exceed the limit, however the taps are spread, and a tap that does not fit is
// refused at attach instead of failing allocations later.
//
// Threads: any. reserve() and a reservation's release are one atomic each; no lock.
class TapBudget : public std::enable_shared_from_this<TapBudget> {
 public:
  // What a tap holds of the budget. Move-only; releases on destruction. Keeps the budget alive,
  // since a queue may outlive the component (and the manager) that made it.
  class Reservation {
   public:
    Reservation() = default;
    ~Reservation() { release(); }
    Reservation(Reservation&& other) noexcept
        : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
    Reservation& operator=(Reservation&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = std::move(other.budget_);
        bytes_ = std::exchange(other.bytes_, 0);
      }
      return *this;
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class TapBudget;
    Reservation(std::shared_ptr<TapBudget> budget, std::uint64_t bytes)
        : budget_(std::move(budget)), bytes_(bytes) {}
    void release();

    std::shared_ptr<TapBudget> budget_;
    std::uint64_t bytes_ = 0;
  };

  // Only as a shared_ptr: reservations hold on to it.
  static std::shared_ptr<TapBudget> create(std::uint64_t limitBytes);

  TapBudget(const TapBudget&) = delete;
  TapBudget& operator=(const TapBudget&) = delete;

  // `bytes` of the budget, or nothing when they do not fit beside what is reserved already.
  std::optional<Reservation> reserve(std::uint64_t bytes);

  std::uint64_t limit() const { return limit_; }
  std::uint64_t reserved() const { return reserved_.load(std::memory_order_relaxed); }

 private:
  explicit TapBudget(std::uint64_t limitBytes) : limit_(limitBytes) {}

  const std::uint64_t limit_;
  std::atomic<std::uint64_t> reserved_{0};
};

}  // namespace RTC
