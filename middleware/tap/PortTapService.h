#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "RTObject.hh"
#include "middleware/base/Mutex.h"
#include "middleware/base/WorkerThread.h"
#include "middleware/tap/TapBudget.h"
#include "middleware/tap/TapPoint.h"
#include "middleware/tap/TapQueue.h"

namespace RTC {

// What the taps of one component are held to.
struct TapLimits {
  static constexpr std::size_t kDefaultPerPort = 8;
  static constexpr std::size_t kDefaultPerComponent = 32;
  // Room for the component's bound of taps as the tools attach them (8192 odometry samples, some
  // 0.7 MB each), or for five at the largest capacity.
  static constexpr std::uint64_t kDefaultMemoryBytes = 32ULL << 20;

  std::size_t perPort = kDefaultPerPort;            // port.max_taps
  std::size_t perComponent = kDefaultPerComponent;  // component.max_taps
  // manager.tap_memory_bytes, shared by every component of the process; null: one of the
  // service's own, of kDefaultMemoryBytes.
  std::shared_ptr<TapBudget> budget;
  std::string component;  // named in the refusals
};

// The servant of RTC::PortTap for one component: attaches taps to its ports by name, hands their
// queues to pollers and detaches the taps whose poller went quiet for longer than its lease.
//
// Lives in a POA of its own, so that shutdown() can turn new calls away and wait for running ones
// before the component goes. Owns the lease thread: started by the constructor, stopped and joined
// by shutdown() (idempotent; the destructor calls it).
//
// Taps are bounded in number (per port and per component) and in memory (a reservation of the
// process's TapBudget for each): an attach beyond a bound raises RTC::TapRefused with one line
// naming the bound and its key. A tap whose poller died frees its slot and its reservation when its
// lease ends.
//
// Threads: the PortTap operations run in ORB threads, several at once. mutex_ guards taps_ and
// nextId_ only; it is never held while a poll waits or while a batch is copied.
class PortTapService : public virtual POA_RTC::PortTap {
 public:
  // Finds the tap point of a port by its name ("Port" or "Instance.Port"); nullptr when there is
  // no such data port. Called in ORB threads.
  using PortLookup = std::function<std::shared_ptr<TapPoint>(const std::string&)>;

  explicit PortTapService(PortLookup lookup, TapLimits limits = TapLimits());
  ~PortTapService() override;

  PortTapService(const PortTapService&) = delete;
  PortTapService& operator=(const PortTapService&) = delete;

  // A new reference to this servant (the caller releases it). Nil after shutdown().
  RTC::PortTap_ptr reference() const;

  // Detaches every tap, waits for running calls, stops the lease thread. Never from an ORB thread
  // of a call on this servant.
  void shutdown();

  std::size_t tapCount() const;

  // The bounds a remote caller's arguments are held to, so that no request can pin memory or an
  // ORB thread without limit.
  static constexpr std::uint32_t kDefaultCapacity = 1024;
  static constexpr std::uint32_t kMaxCapacity = 65536;
  static constexpr std::uint32_t kDefaultLeaseMs = 5000;
  static constexpr std::uint32_t kMaxLeaseMs = 600000;
  static constexpr std::uint32_t kMaxWaitMs = 2000;
  static constexpr std::uint32_t kMaxBatch = 4096;

  // RTC::PortTap
  char* data_type(const char* port_name) override;
  CORBA::ULong attach(const char* port_name, CORBA::ULong capacity, CORBA::ULong lease_ms) override;
  RTC::TapBatch* poll(CORBA::ULong tap, CORBA::ULong max_samples, CORBA::ULong wait_ms) override;
  void detach(CORBA::ULong tap) override;

 private:
  struct Tap {
    // Weak: a withdrawn port's point goes with the port. Still tells the port apart for counting,
    // by its control block.
    std::weak_ptr<TapPoint> point;
    std::shared_ptr<TapQueue> queue;
    std::chrono::milliseconds lease{0};
    std::chrono::steady_clock::time_point lastPoll;
  };

  std::shared_ptr<TapPoint> findPoint(const char* portName) const;
  // The refusal, when one more tap on `point` would exceed a count bound; empty when it would not.
  std::string countRefusal(const std::shared_ptr<TapPoint>& point, const std::string& portName) const
      VANTREL_REQUIRES(mutex_);
  // Takes the tap out of taps_ and out of its port. Returns false when there was none.
  bool remove(CORBA::ULong id);
  void expireLeases();
  void leaseLoop(WorkerThread& worker);

  const PortLookup lookup_;
  const TapLimits limits_;
  PortableServer::POA_var poa_;
  RTC::PortTap_var ref_;

  mutable Mutex mutex_;
  std::map<CORBA::ULong, Tap> taps_ VANTREL_GUARDED_BY(mutex_);
  CORBA::ULong nextId_ VANTREL_GUARDED_BY(mutex_) = 1;
  bool stopping_ VANTREL_GUARDED_BY(mutex_) = false;
  // Last: started once every field above exists, stopped and joined before any of them goes.
  WorkerThread leaseWorker_;
};

}  // namespace RTC
