#pragma once

#include <omniORB4/CORBA.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "middleware/base/Mutex.h"
#include "middleware/tap/TapQueue.h"

namespace RTC {

// The place in a port where taps see its samples. The typed port hands it each sample after it
// stored or received it (offerToTaps below, which encodes the sample and calls offer()); the point
// copies the CDR into every attached tap's queue. It never
// reads the port's buffer, so the buffer's unread flag and the connectors are untouched.
//
// With no tap attached, active() is one relaxed load, so the port pays nothing else and need not
// even encode the sample.
//
// Threads: offer() from the port's writing threads; attach() and detach() from ORB threads of the
// tap service. mutex_ guards queues_ (the pointer): the list is replaced whole on change, so the
// writer only copies the pointer under it and offers to the queues unlocked.
//
// Shared ownership: the port holds the point, the tap service holds it weakly, so a port that is
// withdrawn while taps are attached leaves nothing dangling; its destructor closes every queue.
class TapPoint {
 public:
  TapPoint() = default;
  ~TapPoint();

  TapPoint(const TapPoint&) = delete;
  TapPoint& operator=(const TapPoint&) = delete;

  // Set by the typed port before the port is shared; read-only afterwards. The size is that of an
  // encapsulated default sample: what a tap's reservation is reckoned in (exact for fixed-size
  // types, the least for others).
  void setSampleType(std::string repositoryId, std::size_t cdrSize) {
    dataType_ = std::move(repositoryId);
    sampleSize_ = cdrSize;
  }
  const std::string& dataType() const { return dataType_; }
  std::size_t sampleSize() const { return sampleSize_; }

  bool active() const { return attached_.load(std::memory_order_relaxed) != 0; }

  // Stamps the sample with the wall clock and copies it into every attached queue.
  void offer(const std::uint8_t* cdr, std::size_t size);

  void attach(std::shared_ptr<TapQueue> queue);
  void detach(const TapQueue* queue);
  std::size_t attachedCount() const { return attached_.load(std::memory_order_relaxed); }

 private:
  using QueueList = std::vector<std::shared_ptr<TapQueue>>;

  std::string dataType_;
  std::size_t sampleSize_ = 0;
  std::atomic<std::size_t> attached_{0};
  // Guards the pointer, not the list: a list is replaced whole on change, never mutated.
  mutable Mutex mutex_;
  std::shared_ptr<const QueueList> queues_ VANTREL_GUARDED_BY(mutex_) = std::make_shared<const QueueList>();
};

// A sample type that writes itself into a CDR stream, as the IDL compiler's records do (a member
// operator, found wherever the template is instantiated). Ports of other types (plain test records)
// simply show nothing to a tap.
template <class T, class = void>
struct CdrWritable : std::false_type {};
template <class T>
struct CdrWritable<T, std::void_t<decltype(std::declval<const T&>() >>= std::declval<cdrStream&>())>>
    : std::true_type {};

// Hands a sample to the taps of a port as a CDR encapsulation (byte-order octet first). With no tap
// attached this is one relaxed load: the sample is not even encoded. Never throws: a tap must not
// be able to fail the port's write.
template <class T>
void offerToTaps(TapPoint& point, const T& sample) noexcept {
  if constexpr (!CdrWritable<T>::value) {
    (void)point;
    (void)sample;
    return;
  } else {
    if (!point.active()) return;
    try {
      cdrEncapsulationStream stream;
      sample >>= stream;
      point.offer(static_cast<const std::uint8_t*>(stream.bufPtr()), stream.bufSize());
    } catch (...) {
      // Out of memory while copying for a tap: the port's own traffic is what matters.
    }
  }
}

}  // namespace RTC
