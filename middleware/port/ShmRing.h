#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "middleware/base/Outcome.h"

namespace RTC {

// A ring of fixed-size samples in a shared-memory segment, with one writer and one reader, which
// may be in two processes. The writer never waits for the reader: each sample goes into the next
// slot under a sequence lock (the slot's version is odd while it is written), so a reader that
// falls a whole ring behind finds the slots it missed overwritten and counts them as lapped, and a
// reader that copies a slot while it is rewritten sees the version change and drops the copy.
//
// Wake-ups go through futexes in the segment: the reader sleeps on `wake` and the writer calls
// into the kernel only when the reader said it is asleep; the writer may likewise sleep on the
// reader's answer (`acked`), which says how the in-port took each sample, so a two-way push learns
// what a put's reply would have told it.
//
// The payload is copied in and out as 64-bit atomics (release and acquire): both sides read and write the
// same words at once by design, and the version check decides which copy counts.
//
// Threads: publish() and the writer's waits from one thread at a time (the connector's); take() and
// the reader's waits from one other thread. The layout is read from the segment and checked once,
// by format() or attach().
class ShmRing {
 public:
  // How the reader took a sample, as the writer learns it.
  enum class Answer : std::uint32_t { pending = 0, stored = 1, refused = 2, lapped = 3 };

  static constexpr std::uint32_t kMagic = 0x56524e47;  // "VRNG"
  static constexpr std::uint32_t kVersion = 1;

  // Bytes a segment needs for `slots` slots of `payloadBytes` each.
  static std::size_t bytesFor(std::uint32_t slots, std::uint32_t payloadBytes);
  // Reader side: lays out an empty ring in zeroed memory of bytesFor() bytes. `typeTag` names the
  // sample's type and layout, so that a writer of another type is refused; `token` is a random
  // number that the connector profile carries too, so that a writer on another host that happens
  // to find a file of the same name does not take it for this one.
  static ShmRing format(void* memory, std::uint32_t slots, std::uint32_t payloadBytes, std::uint64_t typeTag,
                        std::uint64_t token);
  // Writer side: a ring laid out by format() in `size` bytes, for `payloadBytes` of `typeTag`, with
  // `token`; refused with one line when the segment says otherwise. Marks the writer as attached.
  static Outcome attach(void* memory, std::size_t size, std::uint32_t payloadBytes, std::uint64_t typeTag,
                        std::uint64_t token, ShmRing& ring);

  ShmRing() = default;

  // Writer: stores a sample as the next one and wakes the reader if it sleeps. Returns its sequence
  // number (1 for the first). Never blocks.
  std::uint64_t publish(const void* payload, std::int64_t stampNs);
  // Writer: the outcome of sample `seq`: pending until the reader took it (or a later one).
  Answer answerOf(std::uint64_t seq) const;
  // Writer: sleeps until the reader answered sample `seq` or about `timeoutNs` passed.
  void waitAnswer(std::uint64_t seq, std::int64_t timeoutNs);

  // Reader: sleeps until a sample after `seen` was published or about `timeoutNs` passed; true when
  // one was. A short spin first saves the futex when samples come close together.
  bool waitPublished(std::uint64_t seen, std::int64_t timeoutNs);
  // Reader: hands every sample published after `next` - 1 that is still in the ring, oldest first,
  // to `deliver(payload, stampNs)`, which returns the Answer (stored or refused); answers each.
  // Advances `next` past what it handled; adds to `lapped` the samples overwritten before they
  // could be taken.
  template <class Deliver>
  void take(std::uint64_t& next, std::uint64_t& lapped, Deliver&& deliver);

  // Reader's owner: ends a waitPublished() now, from another thread.
  void interruptReader();

  bool writerAttached() const;
  std::uint64_t published() const;
  std::uint32_t payloadBytes() const;

 private:
  struct Header;
  struct Slot;

  explicit ShmRing(void* memory);
  Slot& slot(std::uint64_t seq) const;
  // Copies sample `seq` into `out` (payloadBytes(), 8-aligned) and its stamp; false when the slot
  // holds another sample by now.
  bool copyOut(std::uint64_t seq, void* out, std::int64_t& stampNs) const;
  void answer(std::uint64_t seq, Answer answer);

  Header* header_ = nullptr;
  unsigned char* slots_ = nullptr;
};

// The futex calls on a word of shared memory (not process-private: the other side is another
// process). wait returns when the word is no longer `expected`, on a wake-up, or after the timeout.
void shmFutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeoutNs);
void shmFutexWake(std::atomic<std::uint32_t>& word);

}  // namespace RTC

#include "middleware/port/ShmRingImpl.h"
