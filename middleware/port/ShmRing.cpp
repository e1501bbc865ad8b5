#include "middleware/port/ShmRing.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <string>

namespace RTC {
namespace {

constexpr std::size_t kSlotAlign = 64;
constexpr std::uint32_t kMaxPayloadBytes = 256;  // take()'s stack copy
// About what a futex sleep and wake-up cost the reader: within this, the next sample usually comes
// before the reader would have fallen asleep.
constexpr int kSpins = 200;

// The header's share of the segment, a whole number of slots' alignment.
constexpr std::size_t kHeaderBytes = 192;

std::uint32_t strideFor(std::uint32_t payloadBytes) {
  const std::size_t raw = 16 + 8 * static_cast<std::size_t>((payloadBytes + 7) / 8);
  return static_cast<std::uint32_t>((raw + kSlotAlign - 1) / kSlotAlign * kSlotAlign);
}

timespec durationOf(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return t;
}

}  // namespace

void shmFutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeoutNs) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex is one plain word");
  const timespec timeout = durationOf(timeoutNs < 0 ? 0 : timeoutNs);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

void shmFutexWake(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

ShmRing::ShmRing(void* memory)
    : header_(static_cast<Header*>(memory)), slots_(static_cast<unsigned char*>(memory) + kHeaderBytes) {}

std::size_t ShmRing::bytesFor(std::uint32_t slots, std::uint32_t payloadBytes) {
  static_assert(sizeof(Header) <= kHeaderBytes, "the header fits its reserved bytes");
  return kHeaderBytes + static_cast<std::size_t>(slots) * strideFor(payloadBytes);
}

ShmRing ShmRing::format(void* memory, std::uint32_t slots, std::uint32_t payloadBytes, std::uint64_t typeTag,
                        std::uint64_t token) {
  // The memory is a fresh, zeroed mapping: the atomics start at zero as constructed.
  auto* header = new (memory) Header{};
  header->magic = kMagic;
  header->version = kVersion;
  header->slotCount = slots;
  header->payloadBytes = payloadBytes;
  header->typeTag = typeTag;
  header->token = token;
  header->slotStride = strideFor(payloadBytes);
  return ShmRing(memory);
}

Outcome ShmRing::attach(void* memory, std::size_t size, std::uint32_t payloadBytes, std::uint64_t typeTag,
                        std::uint64_t token, ShmRing& ring) {
  if (size < kHeaderBytes) return Outcome::failure("the segment is too small for a ring");
  auto* header = static_cast<Header*>(memory);
  if (header->magic != kMagic || header->version != kVersion) {
    return Outcome::failure("the segment holds no ring of this version");
  }
  if (header->payloadBytes != payloadBytes || header->typeTag != typeTag || payloadBytes > kMaxPayloadBytes) {
    return Outcome::failure("the segment's ring is for another sample type");
  }
  if (header->token != token)
    return Outcome::failure("the segment is not the one this connector was offered");
  if (header->slotCount < 2 || header->slotStride != strideFor(payloadBytes) ||
      bytesFor(header->slotCount, payloadBytes) != size) {
    return Outcome::failure("the segment's ring does not fit the segment");
  }
  ring = ShmRing(memory);
  header->writerAttached.store(1, std::memory_order_release);
  return Outcome::success();
}

std::uint64_t ShmRing::publish(const void* payload, std::int64_t stampNs) {
  const std::uint64_t seq = header_->published.load(std::memory_order_relaxed) + 1;
  Slot& s = slot(seq);
  s.version.store(2 * seq + 1, std::memory_order_relaxed);
  const std::uint32_t words = (header_->payloadBytes + 7) / 8;
  std::uint64_t buffer[kMaxPayloadBytes / 8] = {};
  std::memcpy(buffer, payload, header_->payloadBytes);
  // Release on each word, not a fence (which ThreadSanitizer cannot follow): a reader that sees any
  // word of this sample then sees the odd version too, and drops its copy. Plain stores on x86.
  for (std::uint32_t i = 0; i < words; ++i) s.words[i].store(buffer[i], std::memory_order_release);
  s.stampNs.store(stampNs, std::memory_order_release);
  s.version.store(2 * seq, std::memory_order_release);
  header_->published.store(seq, std::memory_order_release);
  // Sequentially consistent against the reader's readerSleeping store and its futex check of `wake`:
  // either it sees the new count and does not sleep, or we see it asleep and wake it.
  header_->wake.fetch_add(1, std::memory_order_seq_cst);
  if (header_->readerSleeping.load(std::memory_order_seq_cst) != 0) shmFutexWake(header_->wake);
  return seq;
}

ShmRing::Answer ShmRing::answerOf(std::uint64_t seq) const {
  const std::uint64_t answered = header_->answered.load(std::memory_order_acquire);
  if ((answered >> 2) < seq) return Answer::pending;
  // A later answer means this sample was handled before it; the exact one says how.
  if ((answered >> 2) > seq) return Answer::stored;
  return static_cast<Answer>(answered & 3);
}

void ShmRing::waitAnswer(std::uint64_t seq, std::int64_t timeoutNs) {
  for (int i = 0; i < kSpins; ++i) {
    if (answerOf(seq) != Answer::pending) return;
  }
  const std::uint32_t seen = header_->answerWake.load(std::memory_order_seq_cst);
  header_->writerSleeping.store(1, std::memory_order_seq_cst);
  if (answerOf(seq) == Answer::pending) shmFutexWait(header_->answerWake, seen, timeoutNs);
  header_->writerSleeping.store(0, std::memory_order_relaxed);
}

bool ShmRing::waitPublished(std::uint64_t seen, std::int64_t timeoutNs) {
  for (int i = 0; i < kSpins; ++i) {
    if (header_->published.load(std::memory_order_acquire) > seen) return true;
  }
  const std::uint32_t count = header_->wake.load(std::memory_order_seq_cst);
  header_->readerSleeping.store(1, std::memory_order_seq_cst);
  if (header_->published.load(std::memory_order_seq_cst) <= seen)
    shmFutexWait(header_->wake, count, timeoutNs);
  header_->readerSleeping.store(0, std::memory_order_relaxed);
  return header_->published.load(std::memory_order_acquire) > seen;
}

void ShmRing::answer(std::uint64_t seq, Answer answer) {
  header_->answered.store((seq << 2) | static_cast<std::uint64_t>(answer), std::memory_order_release);
  header_->answerWake.fetch_add(1, std::memory_order_seq_cst);
  if (header_->writerSleeping.load(std::memory_order_seq_cst) != 0) shmFutexWake(header_->answerWake);
}

void ShmRing::interruptReader() {
  header_->wake.fetch_add(1, std::memory_order_seq_cst);
  shmFutexWake(header_->wake);
}

bool ShmRing::writerAttached() const { return header_->writerAttached.load(std::memory_order_acquire) != 0; }
std::uint64_t ShmRing::published() const { return header_->published.load(std::memory_order_acquire); }
std::uint32_t ShmRing::payloadBytes() const { return header_->payloadBytes; }

}  // namespace RTC
