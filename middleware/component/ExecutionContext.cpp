#include "middleware/component/ExecutionContext.h"

#include <cmath>

namespace RTC {

std::optional<ExecutionKind> parseExecutionKind(const std::string& text) {
  if (text == "periodic") return ExecutionKind::Periodic;
  if (text == "event") return ExecutionKind::Event;
  return std::nullopt;
}

const char* toString(ExecutionKind kind) { return kind == ExecutionKind::Periodic ? "periodic" : "event"; }

ExecutionContext::ExecutionContext(ExecutionKind kind, double rateHz, ExecutionTarget& target,
                                   const MonotonicClock& clock)
    : kind_(kind),
      target_(target),
      rateHz_(rateHz > 0 && std::isfinite(rateHz) ? rateHz : 1000.0),
      worker_(clock) {}

ExecutionContext::~ExecutionContext() { stop(); }

void ExecutionContext::start() {
  {
    MutexLock lock(mutex_);
    if (started_ || stopping_) return;
    started_ = true;
  }
  worker_.start([this](WorkerThread& worker) { run(worker); });
}

void ExecutionContext::stop() {
  {
    MutexLock lock(mutex_);
    // A context that never ran has nothing left to finish.
    if (!started_) stopped_ = true;
    stopping_ = true;
  }
  worker_.stop();
}

bool ExecutionContext::post(Command command) {
  {
    MutexLock lock(mutex_);
    if (stopping_) return false;
    commands_.push_back(std::move(command));
  }
  worker_.wake();
  return true;
}

bool ExecutionContext::runsInline() const {
  {
    MutexLock lock(mutex_);
    if (!started_) return true;
  }
  return worker_.inWorker();
}

void ExecutionContext::wake() {
  // A periodic context runs on its deadlines whatever arrives: waking its thread here would only
  // make it check its predicate and sleep again, a wasted switch per received sample.
  if (kind_ == ExecutionKind::Periodic) return;
  {
    MutexLock lock(mutex_);
    pendingWake_ = true;
  }
  worker_.wake();
}

double ExecutionContext::rate() const {
  MutexLock lock(mutex_);
  return rateHz_;
}

bool ExecutionContext::setRate(double rateHz) {
  if (!(rateHz > 0) || !std::isfinite(rateHz)) return false;
  MutexLock lock(mutex_);
  rateHz_ = rateHz;
  return true;
}

bool ExecutionContext::isContextThread() const { return worker_.inWorker(); }

bool ExecutionContext::running() const {
  MutexLock lock(mutex_);
  return started_ && !stopped_;
}

std::uint64_t ExecutionContext::cycles() const {
  MutexLock lock(mutex_);
  return cycles_;
}

std::uint64_t ExecutionContext::overruns() const {
  MutexLock lock(mutex_);
  return overruns_;
}

MonotonicClock::Duration ExecutionContext::period() const {
  // Rounded, not truncated: 1/rate is rarely exact in binary, and truncation would make a
  // 1000 Hz period one tick short.
  return std::chrono::round<MonotonicClock::Duration>(std::chrono::duration<double>(1.0 / rateHz_));
}

void ExecutionContext::runCommands() {
  while (!commands_.empty()) {
    Command command = std::move(commands_.front());
    commands_.pop_front();
    mutex_.unlock();
    command();
    mutex_.lock();
  }
}

void ExecutionContext::run(WorkerThread& worker) {
  target_.contextStarted();

  MutexLock lock(mutex_);
  MonotonicClock::TimePoint deadline = worker.now() + period();
  for (;;) {
    runCommands();
    if (stopping_ || worker.stopRequested()) break;

    bool due = false;
    if (kind_ == ExecutionKind::Periodic) {
      const MonotonicClock::TimePoint now = worker.now();
      if (now >= deadline) {
        due = true;
        deadline += period();
        if (deadline <= now) {
          // Overrun: skip the missed deadlines instead of running a burst of late cycles.
          ++overruns_;
          deadline = now + period();
        }
      }
    } else if (pendingWake_) {
      pendingWake_ = false;
      due = true;
    }
    if (due) {
      ++cycles_;
      lock.unlock();
      target_.runCycle();
      lock.lock();
      continue;  // commands that came meanwhile run first; the next deadline may have passed too
    }
    // post(), wake() and stop() wake the worker after changing the state looked at above; the
    // worker latches a wake-up that comes before this wait begins, so none is lost.
    lock.unlock();
    if (kind_ == ExecutionKind::Periodic) {
      worker.waitUntil(deadline);
    } else {
      worker.waitForWake();
    }
    lock.lock();
  }
  // Commands posted before stop() still get their answer (they run, in order).
  runCommands();
  stopped_ = true;
  lock.unlock();
  target_.contextStopped();
}

}  // namespace RTC
