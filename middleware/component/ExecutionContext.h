#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "middleware/base/MonotonicClock.h"
#include "middleware/base/Mutex.h"
#include "middleware/base/ThreadAnnotations.h"
#include "middleware/base/WorkerThread.h"
#include "middleware/component/ExecutionTarget.h"
#include "middleware/statistics/LatencyHistogram.h"

namespace RTC {

enum class ExecutionKind { Periodic, Event };

// Parses "periodic" or "event"; nullopt for anything else.
std::optional<ExecutionKind> parseExecutionKind(const std::string& text);
const char* toString(ExecutionKind kind);

// One thread that runs a component's cycles and, between them, the commands other threads post
// (lifecycle transitions, configuration changes). So a component's callbacks never overlap, and
// configuration never changes while a callback runs.
//
// Periodic: a cycle at every absolute deadline of the rate (no drift; a cycle that overruns skips
// the deadlines it missed). Event: a cycle as soon as wake() is called (an in-port received data).
//
// Owner: the component. start() and stop() from the owner's thread; stop() may be called twice and
// the destructor stops and joins. A stop() from inside a callback only asks the thread to end after
// that callback; the owner's stop() or the destructor joins it.
class ExecutionContext {
 public:
  // Deadlines are read from `clock`, which outlives the context (tests hand in a ManualClock).
  ExecutionContext(ExecutionKind kind, double rateHz, ExecutionTarget& target,
                   const MonotonicClock& clock = MonotonicClock::steady());
  ~ExecutionContext();

  ExecutionContext(const ExecutionContext&) = delete;
  ExecutionContext& operator=(const ExecutionContext&) = delete;

  void start() VANTREL_EXCLUDES(mutex_);
  void stop() VANTREL_EXCLUDES(mutex_);

  // Runs `task` in the context's thread between cycles and waits up to `timeout` for its result.
  // Runs it at once in the calling thread when called from the context's thread or before start().
  // nullopt when the context has stopped or the task did not finish in time; a late task still
  // runs, so it must own what it captures.
  template <typename R>
  std::optional<R> call(std::function<R()> task, std::chrono::milliseconds timeout);

  // Asks for one cycle as soon as possible (event kind); does nothing for the periodic kind, which
  // neither needs nor gets an extra wake-up. Thread-safe, never blocks beyond the context's own
  // short locks.
  void wake();

  ExecutionKind kind() const { return kind_; }
  double rate() const VANTREL_EXCLUDES(mutex_);
  // Periodic rate in Hz, > 0 and finite; takes effect from the next deadline.
  bool setRate(double rateHz) VANTREL_EXCLUDES(mutex_);

  bool isContextThread() const;
  bool running() const VANTREL_EXCLUDES(mutex_);

  std::uint64_t cycles() const VANTREL_EXCLUDES(mutex_);
  std::uint64_t overruns() const VANTREL_EXCLUDES(mutex_);

  // Time spent in the component's onExecute, one sample per call: the target records it from
  // runCycle(), in the context's thread. Readable from any thread.
  void recordExecuteTime(std::int64_t durationNs) noexcept { executeTime_.record(durationNs); }
  const LatencyHistogram& executeTime() const { return executeTime_; }

 private:
  using Command = std::function<void()>;

  // false when the context no longer accepts commands.
  bool post(Command command) VANTREL_EXCLUDES(mutex_);
  bool runsInline() const VANTREL_EXCLUDES(mutex_);
  // The context's thread.
  void run(WorkerThread& worker) VANTREL_EXCLUDES(mutex_);
  // Runs the queued commands in order, each without mutex_ (commands run component callbacks).
  void runCommands() VANTREL_REQUIRES(mutex_);
  MonotonicClock::Duration period() const VANTREL_REQUIRES(mutex_);

  const ExecutionKind kind_;
  ExecutionTarget& target_;

  mutable Mutex mutex_;  // guards the fields below it; never held while a callback or command runs
  std::deque<Command> commands_ VANTREL_GUARDED_BY(mutex_);
  double rateHz_ VANTREL_GUARDED_BY(mutex_);
  bool started_ VANTREL_GUARDED_BY(mutex_) = false;
  bool stopping_ VANTREL_GUARDED_BY(mutex_) = false;
  bool stopped_ VANTREL_GUARDED_BY(mutex_) = false;
  bool pendingWake_ VANTREL_GUARDED_BY(mutex_) = false;
  std::uint64_t cycles_ VANTREL_GUARDED_BY(mutex_) = 0;
  std::uint64_t overruns_ VANTREL_GUARDED_BY(mutex_) = 0;

  LatencyHistogram executeTime_;  // atomics of its own, outside mutex_

  // Last, so that it is stopped and joined before the fields its body uses are destroyed.
  WorkerThread worker_;
};

template <typename R>
std::optional<R> ExecutionContext::call(std::function<R()> task, std::chrono::milliseconds timeout) {
  if (runsInline()) {
    return task();
  }
  auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(task));
  std::future<R> result = packaged->get_future();
  if (!post([packaged] { (*packaged)(); })) {
    return std::nullopt;
  }
  if (result.wait_for(timeout) != std::future_status::ready) {
    return std::nullopt;
  }
  return result.get();
}

}  // namespace RTC
