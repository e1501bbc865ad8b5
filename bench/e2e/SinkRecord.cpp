/*
 * Lays out one block of shared memory in which several processes record sample arrivals without
 * locks. create makes and sizes it, attach maps it in another process from the inherited
 * descriptor. After a 64-byte header comes one block per sink: counters, then latencies, then
 * arrival counts, both arrays indexed by sequence number. record adds an arrival; beginEpoch opens
 * a new trial and clears the old counts.
 */
#include "bench/e2e/SinkRecord.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace bench {

struct SinkRecord::Header {
  std::uint32_t magic;
  std::uint32_t sinks;
  std::uint32_t capacity;
  std::atomic<std::uint32_t> epoch;
  unsigned char pad[48];
};
static_assert(sizeof(std::atomic<std::uint64_t>) == 8 && std::atomic<std::uint64_t>::is_always_lock_free,
              "counters must be plain lock-free words to work across processes");

namespace {
constexpr std::uint32_t kMagic = 0x53494e4bu;  // "SINK"

// Next multiple of 64: 100 gives 163 / 64 * 64 = 128, while 64 and 0 stay as they are.
std::size_t roundUp(std::size_t n) { return (n + 63) / 64 * 64; }
}  // namespace

// With a capacity of 1024 the arrays take 8192 and 4096 bytes. latency(), count() and block()
// repeat this layout and must change with it.
std::size_t SinkRecord::blockBytes(std::uint32_t capacity) {
  return sizeof(SinkCounters) + roundUp(capacity * sizeof(std::int64_t)) +
         roundUp(capacity * sizeof(std::uint32_t));
}

SinkRecord::SinkRecord(int fd, void* base, std::size_t bytes) : fd_(fd), base_(base), bytes_(bytes) {}

SinkRecord::SinkRecord(SinkRecord&& other) noexcept
    : fd_(other.fd_), base_(other.base_), bytes_(other.bytes_) {
  // Emptied so that only the new object unmaps and closes.
  other.fd_ = -1;
  other.base_ = nullptr;
  other.bytes_ = 0;
}

SinkRecord::~SinkRecord() {
  if (base_ != nullptr) ::munmap(base_, bytes_);
  if (fd_ >= 0) ::close(fd_);
}

SinkRecord SinkRecord::create(std::uint32_t sinks, std::uint32_t capacity) {
  // No MFD_CLOEXEC: the sink processes inherit the descriptor across exec.
  const int fd = ::memfd_create("vantrel-bench-sinks", 0);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  const std::size_t bytes = sizeof(Header) + sinks * blockBytes(capacity);
  if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot size the sink record to " + std::to_string(bytes) + " bytes");
  }
  void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    ::close(fd);
    throw std::runtime_error("cannot map the sink record");
  }
  // From here the object owns descriptor and mapping. A new memfd reads as zeros, so all counters
  // start at 0.
  SinkRecord record(fd, base, bytes);
  Header& h = record.header();
  h.magic = kMagic;
  h.sinks = sinks;
  h.capacity = capacity;
  // Starts at 1, so a sample whose epoch field is left at 0 counts as stale.
  h.epoch.store(1);
  return record;
}

SinkRecord SinkRecord::attach(int fd) {
  struct stat st {};
  // The size is checked before mapping, because reading a header beyond the end of the file would
  // raise SIGBUS.
  if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < sizeof(Header)) {
    throw std::runtime_error("no sink record on descriptor " + std::to_string(fd));
  }
  const std::size_t bytes = static_cast<std::size_t>(st.st_size);
  void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) throw std::runtime_error("cannot map the sink record");
  SinkRecord record(fd, base, bytes);
  if (record.header().magic != kMagic) throw std::runtime_error("descriptor holds no sink record");
  return record;
}

SinkRecord::Header& SinkRecord::header() const { return *static_cast<Header*>(base_); }

std::uint32_t SinkRecord::sinkCount() const { return header().sinks; }
std::uint32_t SinkRecord::capacity() const { return header().capacity; }
std::uint32_t SinkRecord::epoch() const { return header().epoch.load(std::memory_order_acquire); }

unsigned char* SinkRecord::block(std::uint32_t sink) const {
  return static_cast<unsigned char*>(base_) + sizeof(Header) + sink * blockBytes(capacity());
}

SinkCounters& SinkRecord::counters(std::uint32_t sink) const {
  return *reinterpret_cast<SinkCounters*>(block(sink));
}

const std::int64_t* SinkRecord::latency(std::uint32_t sink) const {
  return reinterpret_cast<const std::int64_t*>(block(sink) + sizeof(SinkCounters));
}

const std::uint32_t* SinkRecord::count(std::uint32_t sink) const {
  return reinterpret_cast<const std::uint32_t*>(block(sink) + sizeof(SinkCounters) +
                                                roundUp(capacity() * sizeof(std::int64_t)));
}

// May run in several threads and processes at once. If seq 5 arrives twice, counts[5] becomes 2,
// received grows by 2 and the first latency stays. Stale and out-of-range samples touch neither
// array.
void SinkRecord::record(std::uint32_t sink, std::uint64_t seq, std::uint32_t sampleEpoch,
                        std::int64_t latencyNs) {
  SinkCounters& c = counters(sink);
  if (sampleEpoch != epoch()) {
    c.stale.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (seq >= capacity()) {
    c.outOfRange.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  auto* counts = const_cast<std::uint32_t*>(count(sink));
  auto* latencies = const_cast<std::int64_t*>(latency(sink));
  // The first arrival of a sample keeps its latency; later ones only count as duplicates.
  if (__atomic_fetch_add(&counts[seq], 1u, __ATOMIC_RELAXED) == 0) latencies[seq] = latencyNs;
  // Release: the driver that sees the count also sees the latency stored before it.
  c.received.fetch_add(1, std::memory_order_release);
}

// For one caller at a time, since load and store are separate steps. used must cover every
// sequence number recorded since the last clearing; counts beyond it keep their old values.
std::uint32_t SinkRecord::beginEpoch(std::uint64_t used) {
  const std::uint32_t next = header().epoch.load() + 1;
  // Advanced before clearing, so samples of the old epoch checked from now on count as stale
  // instead of filling cleared slots.
  header().epoch.store(next, std::memory_order_release);
  if (used > capacity()) used = capacity();
  for (std::uint32_t s = 0; s < sinkCount(); ++s) {
    // Latencies need no clearing: a count of 0 makes the next arrival overwrite its slot.
    std::memset(const_cast<std::uint32_t*>(count(s)), 0, used * sizeof(std::uint32_t));
    SinkCounters& c = counters(s);
    c.received.store(0);
    c.stale.store(0);
    c.outOfRange.store(0);
  }
  return next;
}

}  // namespace bench
