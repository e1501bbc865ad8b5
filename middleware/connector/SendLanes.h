#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "middleware/base/Mutex.h"
#include "middleware/base/ThreadAnnotations.h"
#include "middleware/base/WorkerThread.h"

namespace RTC {

// A few threads that send for many connectors, shared by every connector of the process that uses
// them. A writer with many oneway connectors would otherwise send to every peer in turn in its own
// thread (a cycle of 64 sends outlasts a millisecond, and the samples that arrive meanwhile are
// lost at the writer's in-port), or wake a thread per connector for every sample. With lanes, the
// sends of one write are spread over a few threads that run at once, and the writer wakes at most
// one thread per lane.
//
// A job is posted to the lane it was given, runs there once per post, in the order posted; a job
// that is posted while it runs is run again after. A slow job delays the jobs behind it in its lane
// (a oneway send is bounded by its consumer's send timeout), never the poster or the other lanes.
//
// Ownership: the lanes are made with the first holder of shared() and stopped and joined with the
// last one's release, in that holder's thread; a lane thread never holds one, so it never joins
// itself.
class SendLanes {
 public:
  class Job {
   public:
    virtual void run() = 0;

   protected:
    ~Job() = default;
  };

  class Lane {
   public:
    Lane();
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Queues `job` unless it is queued already; wakes the thread when it sleeps. Any thread.
    void post(Job* job) VANTREL_EXCLUDES(mutex_);
    // Takes `job` out of the queue and waits until it no longer runs; afterwards the lane does not
    // touch it unless it is posted again. Not from the lane's own thread.
    void cancel(Job* job) VANTREL_EXCLUDES(mutex_);

   private:
    void run(WorkerThread& worker) VANTREL_EXCLUDES(mutex_);

    Mutex mutex_;  // guards the queue and the job running; never held while a job runs
    CondVar idle_{mutex_};
    std::deque<Job*> queue_ VANTREL_GUARDED_BY(mutex_);
    Job* running_ VANTREL_GUARDED_BY(mutex_) = nullptr;
    bool sleeping_ VANTREL_GUARDED_BY(mutex_) = false;
    WorkerThread worker_;  // last: stopped and joined before the fields above go
  };

  // The process's lanes, made on first use: one per two CPUs this process may run on, at most four.
  static std::shared_ptr<SendLanes> shared();

  // How many connectors of the process send in their writer's thread before the next ones get a
  // lane: up to this many a writer's sends in turn fit well within a millisecond, and a send in
  // the writer's thread costs no hand-over.
  static constexpr std::size_t kWriterSends = 16;

  // One of those kWriterSends places, held by a connector for its life.
  class WriterSlot {
   public:
    explicit WriterSlot(std::shared_ptr<SendLanes> lanes) : lanes_(std::move(lanes)) {}
    ~WriterSlot();
    WriterSlot(const WriterSlot&) = delete;
    WriterSlot& operator=(const WriterSlot&) = delete;

   private:
    std::shared_ptr<SendLanes> lanes_;
  };
  // A place for a connector that sends in its writer's thread; null when all are taken.
  static std::unique_ptr<WriterSlot> takeWriterSlot(const std::shared_ptr<SendLanes>& lanes);

  explicit SendLanes(std::size_t count);
  // The lane for the next job, round robin, so that the connectors of one writer spread evenly.
  Lane& next() VANTREL_EXCLUDES(mutex_);
  std::size_t size() const { return lanes_.size(); }

 private:
  Mutex mutex_;
  std::size_t next_ VANTREL_GUARDED_BY(mutex_) = 0;
  std::size_t writerSends_ VANTREL_GUARDED_BY(mutex_) = 0;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace RTC
