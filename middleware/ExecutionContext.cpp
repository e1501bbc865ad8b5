/*
 * Runs a target's cycles on one dedicated thread, either at a fixed rate or when woken. Other
 * threads hand it work through a command queue and a wake flag, both guarded by mutex_ and
 * signalled through wakeup_. Each pass of the loop runs queued commands first, then at most one
 * cycle, and calls commands and target with the mutex released so that they can call back into the
 * context.
 */
#include "middleware/ExecutionContext.h"

#include <cmath>

namespace RTC {

std::optional<ExecutionKind> parseExecutionKind(const std::string& text) {
  if (text == "periodic") return ExecutionKind::Periodic;
  if (text == "event") return ExecutionKind::Event;
  return std::nullopt;
}

const char* toString(ExecutionKind kind) { return kind == ExecutionKind::Periodic ? "periodic" : "event"; }

// A zero, negative, NaN or infinite rate falls back to 1000 Hz, so period() never divides by zero.
ExecutionContext::ExecutionContext(ExecutionKind kind, double rateHz, ExecutionTarget& target)
    : kind_(kind), target_(target), rateHz_(rateHz > 0 && std::isfinite(rateHz) ? rateHz : 1000.0) {}

ExecutionContext::~ExecutionContext() { stop(); }

void ExecutionContext::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { run(); });
}

void ExecutionContext::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || stopping_) {
      stopped_ = true;
    }
    stopping_ = true;
  }
  wakeup_.notify_all();
  // Joined without the mutex, which the thread needs to drain its commands and finish.
  if (thread_.joinable()) {
    thread_.join();
  }
}

bool ExecutionContext::post(Command command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Refusing under the same lock that sets stopping_ ensures that an accepted command on a
    // started context is seen by the final drain.
    if (stopping_) return false;
    commands_.push_back(std::move(command));
  }
  wakeup_.notify_one();
  return true;
}

bool ExecutionContext::runsInline() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Before the start no thread serves the queue, and on the context thread waiting for a queued
  // command would block the thread that has to run it.
  return !started_ || std::this_thread::get_id() == threadId_;
}

void ExecutionContext::wake() {
  // A periodic context runs on its deadlines whatever arrives: waking its thread here would only
  // make it check its predicate and sleep again, a wasted switch per received sample.
  if (kind_ == ExecutionKind::Periodic) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pendingWake_ = true;
  }
  wakeup_.notify_one();
}

double ExecutionContext::rate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rateHz_;
}

bool ExecutionContext::setRate(double rateHz) {
  // Written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(rateHz > 0) || !std::isfinite(rateHz)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  rateHz_ = rateHz;
  return true;
}

bool ExecutionContext::isContextThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_ && std::this_thread::get_id() == threadId_;
}

bool ExecutionContext::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_ && !stopped_;
}

std::uint64_t ExecutionContext::cycles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cycles_;
}

std::uint64_t ExecutionContext::overruns() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return overruns_;
}

// The caller holds mutex_, because rateHz_ is read here without locking.
std::chrono::steady_clock::duration ExecutionContext::period() const {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / rateHz_));
}

void ExecutionContext::runCommands(std::unique_lock<std::mutex>& lock) {
  // Each without the lock: commands run component callbacks.
  while (!commands_.empty()) {
    Command command = std::move(commands_.front());
    commands_.pop_front();
    lock.unlock();
    command();
    lock.lock();
  }
}

void ExecutionContext::run() {
  using Clock = std::chrono::steady_clock;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threadId_ = std::this_thread::get_id();
  }
  target_.contextStarted();

  std::unique_lock<std::mutex> lock(mutex_);
  Clock::time_point deadline = Clock::now() + period();
  while (true) {
    if (kind_ == ExecutionKind::Periodic) {
      // A command can end this wait early; the deadline then stays as it was and no cycle is due.
      wakeup_.wait_until(lock, deadline, [this] { return stopping_ || !commands_.empty(); });
    } else {
      wakeup_.wait(lock, [this] { return stopping_ || !commands_.empty() || pendingWake_; });
    }

    runCommands(lock);
    if (stopping_) break;

    bool due = false;
    if (kind_ == ExecutionKind::Periodic) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        due = true;
        // Advancing from the old deadline, not from now, keeps lateness from adding up. At 100 Hz,
        // a deadline of 50 ms met at 57 moves to 60; met at 65, 60 has passed too, so one overrun
        // is counted and the next deadline is 75.
        deadline += period();
        if (deadline <= now) {
          // Overrun: skip the missed deadlines instead of running a burst of late cycles.
          ++overruns_;
          deadline = now + period();
        }
      }
    } else if (pendingWake_) {
      // Cleared before the cycle, so a wake during runCycle() brings another one, while several
      // wakes before it merge into one.
      pendingWake_ = false;
      due = true;
    }
    if (due) {
      ++cycles_;
      lock.unlock();
      target_.runCycle();
      lock.lock();
    }
  }
  // Commands posted before stop() still get their answer (they run, in order).
  runCommands(lock);
  stopped_ = true;
  lock.unlock();
  target_.contextStopped();
}

}  // namespace RTC
