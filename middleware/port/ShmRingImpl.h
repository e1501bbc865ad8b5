#pragma once

// The ring's layout and its reader's loop: take() is a template, so both live in a header.
#include <cstring>

namespace RTC {

struct ShmRing::Header {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t slotCount;
  std::uint32_t payloadBytes;
  std::uint64_t typeTag;
  std::uint64_t token;
  std::uint32_t slotStride;
  std::atomic<std::uint32_t> writerAttached;
  // Written by the writer only; the reader's wake word beside it.
  alignas(64) std::atomic<std::uint64_t> published;
  std::atomic<std::uint32_t> wake;
  std::atomic<std::uint32_t> readerSleeping;
  // Written by the reader only: (seq << 2) | outcome of the last sample taken.
  alignas(64) std::atomic<std::uint64_t> answered;
  std::atomic<std::uint32_t> answerWake;
  std::atomic<std::uint32_t> writerSleeping;
};

struct ShmRing::Slot {
  std::atomic<std::uint64_t> version;  // 2 * seq when whole, odd while the writer fills it
  std::atomic<std::int64_t> stampNs;
  // payloadBytes rounded up to whole words are used; the slot stride, not this bound, spaces slots.
  std::atomic<std::uint64_t> words[32];
};

inline ShmRing::Slot& ShmRing::slot(std::uint64_t seq) const {
  return *reinterpret_cast<Slot*>(slots_ +
                                  static_cast<std::size_t>(seq % header_->slotCount) * header_->slotStride);
}

inline bool ShmRing::copyOut(std::uint64_t seq, void* out, std::int64_t& stampNs) const {
  Slot& s = slot(seq);
  const std::uint64_t before = s.version.load(std::memory_order_acquire);
  if (before != 2 * seq) return false;
  const std::uint32_t words = (header_->payloadBytes + 7) / 8;
  auto* target = static_cast<std::uint64_t*>(out);
  // Acquire on each word keeps the second look at the version after the copy (see publish()).
  for (std::uint32_t i = 0; i < words; ++i) target[i] = s.words[i].load(std::memory_order_acquire);
  stampNs = s.stampNs.load(std::memory_order_acquire);
  return s.version.load(std::memory_order_relaxed) == before;
}

template <class Deliver>
void ShmRing::take(std::uint64_t& next, std::uint64_t& lapped, Deliver&& deliver) {
  alignas(8) unsigned char payload[256];
  const std::uint64_t newest = header_->published.load(std::memory_order_acquire);
  if (newest >= next + header_->slotCount) {
    // The writer went round the ring past these since we last looked.
    const std::uint64_t oldestLeft = newest - header_->slotCount + 1;
    lapped += oldestLeft - next;
    next = oldestLeft;
  }
  for (; next <= newest; ++next) {
    std::int64_t stampNs = 0;
    if (!copyOut(next, payload, stampNs)) {
      ++lapped;
      answer(next, Answer::lapped);
      continue;
    }
    answer(next, deliver(static_cast<const void*>(payload), stampNs));
  }
}

}  // namespace RTC
