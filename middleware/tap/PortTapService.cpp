#include "middleware/tap/PortTapService.h"
#include "middleware/orb/ServantBoundary.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "middleware/base/Log.h"
#include "middleware/base/StringUtil.h"
#include "middleware/orb/OrbContext.h"

namespace RTC {
namespace {

std::atomic<unsigned> poaSerial{0};

// How often the lease thread looks for quiet taps: a fraction of the shortest lease it may see,
// so a lease ends at most this late.
constexpr std::chrono::milliseconds kLeaseTick{100};

// The longest port name a refusal sends back whole; names of real ports are far shorter.
constexpr std::size_t kMaxEchoedPortName = 256;

}  // namespace

PortTapService::PortTapService(PortLookup lookup, TapLimits limits)
    : lookup_(std::move(lookup)), limits_([&limits] {
        if (!limits.budget) limits.budget = TapBudget::create(TapLimits::kDefaultMemoryBytes);
        return std::move(limits);
      }()) {
  PortableServer::POA_var root = OrbContext::rootPOA();
  if (CORBA::is_nil(root)) throw CORBA::BAD_INV_ORDER();
  PortableServer::POAManager_var manager = root->the_POAManager();
  CORBA::PolicyList policies;
  policies.length(0);
  const std::string poaName = "tap." + std::to_string(++poaSerial);
  poa_ = root->create_POA(poaName.c_str(), manager, policies);
  PortableServer::ObjectId_var id = poa_->activate_object(this);
  CORBA::Object_var object = poa_->id_to_reference(id.in());
  ref_ = RTC::PortTap::_narrow(object.in());
  leaseWorker_.start([this](WorkerThread& worker) { leaseLoop(worker); });
}

PortTapService::~PortTapService() { shutdown(); }

RTC::PortTap_ptr PortTapService::reference() const { return RTC::PortTap::_duplicate(ref_.in()); }

void PortTapService::shutdown() {
  std::map<CORBA::ULong, Tap> taps;
  {
    MutexLock lock(mutex_);
    if (stopping_ && CORBA::is_nil(poa_)) return;
    stopping_ = true;
    taps.swap(taps_);
  }
  leaseWorker_.requestStop();
  // Closing the queues ends every waiting poll at once, so the POA's wait below is short.
  for (auto& entry : taps) {
    if (auto point = entry.second.point.lock()) point->detach(entry.second.queue.get());
    entry.second.queue->close();
  }
  leaseWorker_.stop();
  if (!CORBA::is_nil(poa_)) {
    try {
      poa_->destroy(true, true);
    } catch (const CORBA::BAD_INV_ORDER&) {
      try {
        poa_->destroy(true, false);
      } catch (const CORBA::Exception&) {
      }
    } catch (const CORBA::Exception&) {
      // The ORB went down first and took the POA with it.
    }
    poa_ = PortableServer::POA::_nil();
  }
  ref_ = RTC::PortTap::_nil();
}

std::size_t PortTapService::tapCount() const {
  MutexLock lock(mutex_);
  return taps_.size();
}

std::shared_ptr<TapPoint> PortTapService::findPoint(const char* portName) const {
  const std::string name = portName != nullptr ? portName : "";
  auto point = name.empty() ? nullptr : lookup_(name);
  // The name is the caller's: echoed in part only, so that no name makes the reply too large to send.
  if (!point) throw RTC::NoSuchPort(echoed(name, kMaxEchoedPortName).c_str());
  return point;
}

char* PortTapService::data_type(const char* port_name) try {
  return CORBA::string_dup(findPoint(port_name)->dataType().c_str());
} catch (...) {
  return servantFailure<char*>("PortTap::data_type");
}

std::string PortTapService::countRefusal(const std::shared_ptr<TapPoint>& point,
                                         const std::string& portName) const {
  const std::weak_ptr<TapPoint> weak = point;
  const auto onPort = std::count_if(taps_.begin(), taps_.end(), [&weak](const auto& entry) {
    const auto& other = entry.second.point;
    return !other.owner_before(weak) && !weak.owner_before(other);
  });
  const std::string ending = "; end another watch first (a tool that died frees its tap when its lease ends)";
  if (static_cast<std::size_t>(onPort) >= limits_.perPort) {
    return "port " + quoted(portName) + " is at its bound of " + std::to_string(limits_.perPort) +
           " taps (port.max_taps)" + ending;
  }
  if (taps_.size() >= limits_.perComponent) {
    return "component " + limits_.component + " is at its bound of " + std::to_string(limits_.perComponent) +
           " taps (component.max_taps)" + ending;
  }
  return std::string();
}

CORBA::ULong PortTapService::attach(const char* port_name, CORBA::ULong capacity, CORBA::ULong lease_ms) try {
  std::shared_ptr<TapPoint> point = findPoint(port_name);
  const std::string portName = port_name;
  const std::uint32_t boundedCapacity =
      capacity == 0 ? kDefaultCapacity : std::min<std::uint32_t>(capacity, kMaxCapacity);
  const std::uint32_t boundedLease =
      lease_ms == 0 ? kDefaultLeaseMs : std::min<std::uint32_t>(lease_ms, kMaxLeaseMs);
  {
    // A first look, so that a full port is refused as such and not for the memory it would take.
    MutexLock lock(mutex_);
    if (std::string refusal = countRefusal(point, portName); !refusal.empty()) {
      throw RTC::TapRefused(refusal.c_str());
    }
  }
  const std::uint64_t bytes = TapQueue::reservationFor(boundedCapacity, point->sampleSize());
  std::optional<TapBudget::Reservation> reservation = limits_.budget->reserve(bytes);
  if (!reservation) {
    const std::string refusal =
        "a tap of " + std::to_string(boundedCapacity) + " samples on " + quoted(portName) + " needs " +
        std::to_string(bytes) + " bytes, and the taps of this process hold " +
        std::to_string(limits_.budget->reserved()) + " of their " + std::to_string(limits_.budget->limit()) +
        " (manager.tap_memory_bytes); ask for a smaller capacity or end another watch";
    throw RTC::TapRefused(refusal.c_str());
  }
  Tap tap;
  tap.point = point;
  tap.queue = std::make_shared<TapQueue>(boundedCapacity, std::move(*reservation));
  tap.lease = std::chrono::milliseconds(boundedLease);
  tap.lastPoll = std::chrono::steady_clock::now();
  // Into the port first, under an id nobody knows yet: a detach or a lease end can only find the
  // tap once it is attached, so none can leave a closed queue behind in the port.
  point->attach(tap.queue);
  CORBA::ULong id = 0;
  std::string refusal;
  {
    // The bounds hold here, where the tap is counted: attaches that passed the first look together
    // are decided one by one.
    MutexLock lock(mutex_);
    if (!stopping_) refusal = countRefusal(point, portName);
    if (!stopping_ && refusal.empty()) {
      id = nextId_++;
      if (nextId_ == 0) nextId_ = 1;
      taps_.emplace(id, tap);
    }
  }
  if (id == 0) {
    point->detach(tap.queue.get());
    tap.queue->close();
    if (!refusal.empty()) throw RTC::TapRefused(refusal.c_str());
    throw CORBA::OBJECT_NOT_EXIST();
  }
  return id;
} catch (...) {
  return servantFailure<CORBA::ULong>("PortTap::attach");
}

RTC::TapBatch* PortTapService::poll(CORBA::ULong tap, CORBA::ULong max_samples, CORBA::ULong wait_ms) try {
  std::shared_ptr<TapQueue> queue;
  bool portGone = false;
  {
    MutexLock lock(mutex_);
    auto it = taps_.find(tap);
    if (it == taps_.end()) throw RTC::NoSuchTap(tap);
    it->second.lastPoll = std::chrono::steady_clock::now();
    queue = it->second.queue;
    portGone = it->second.point.expired();
  }
  if (portGone && queue->empty()) {
    // The port was withdrawn and everything it had offered has been handed out.
    remove(tap);
    throw RTC::NoSuchTap(tap);
  }
  std::vector<TapRecord> records;
  const std::size_t max = std::min<CORBA::ULong>(max_samples == 0 ? 1 : max_samples, kMaxBatch);
  records.reserve(std::min<std::size_t>(max, 256));
  queue->take(records, max, std::chrono::milliseconds(std::min<CORBA::ULong>(wait_ms, kMaxWaitMs)));
  {
    // A long wait counts as being polled: the lease runs from the end of the call.
    MutexLock lock(mutex_);
    auto it = taps_.find(tap);
    if (it != taps_.end()) it->second.lastPoll = std::chrono::steady_clock::now();
  }

  RTC::TapBatch_var batch = new RTC::TapBatch;
  batch->dropped = queue->dropped();
  batch->samples.length(static_cast<CORBA::ULong>(records.size()));
  for (CORBA::ULong i = 0; i < records.size(); ++i) {
    RTC::TapSample& sample = batch->samples[i];
    sample.arrival_ns = records[i].arrivalNs;
    sample.cdr.length(static_cast<CORBA::ULong>(records[i].cdr.size()));
    std::copy(records[i].cdr.begin(), records[i].cdr.end(), sample.cdr.get_buffer());
  }
  return batch._retn();
} catch (...) {
  return servantFailure<RTC::TapBatch*>("PortTap::poll");
}

void PortTapService::detach(CORBA::ULong tap) try { remove(tap); } catch (...) {
  return servantFailure<void>("PortTap::detach");
}

bool PortTapService::remove(CORBA::ULong id) {
  Tap tap;
  {
    MutexLock lock(mutex_);
    auto it = taps_.find(id);
    if (it == taps_.end()) return false;
    tap = it->second;
    taps_.erase(it);
  }
  if (auto point = tap.point.lock()) point->detach(tap.queue.get());
  tap.queue->close();
  return true;
}

void PortTapService::expireLeases() {
  std::vector<Tap> expired;
  {
    MutexLock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = taps_.begin(); it != taps_.end();) {
      if (now - it->second.lastPoll > it->second.lease) {
        expired.push_back(it->second);
        it = taps_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& tap : expired) {
    if (auto point = tap.point.lock()) point->detach(tap.queue.get());
    tap.queue->close();
  }
}

void PortTapService::leaseLoop(WorkerThread& worker) {
  // Nothing wakes this worker but shutdown(), so a wait ends at the tick or for good.
  while (worker.waitUntil(worker.now() + kLeaseTick) != WorkerThread::Wait::Stopped) expireLeases();
}

}  // namespace RTC
