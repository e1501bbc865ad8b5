#pragma once

#include <cstdint>
#include <vector>

#include "middleware/base/Mutex.h"
#include "middleware/base/ThreadAnnotations.h"
#include "middleware/statistics/SampleTally.h"
#include "port/BufferBase.h"

namespace RTC {

// A fixed ring of slots that is not a queue: a store always succeeds and overwrites the oldest
// slot, and every read looks only at the newest one. A reader that falls behind sees the latest
// sample; the ones in between are lost. The newest slot's unread flag is shared by all readers:
// the first take after a store marks it read for everyone.
//
// Threads: any number of writers and readers. One lock, slotLock, is held across one store or one
// take (flag test, flag clear and copy as one step) and never across anything else. get() and
// getRef() return a reference that outlives the lock; only read() and the takes below copy under
// it, so those are what threads that share the buffer use.
template <class T>
class RingBuffer : public BufferBase<T> {
 public:
  // A request below 2 slots gets 2, without a report.
  // All storage is allocated here; throws std::bad_alloc if it cannot be.
  explicit RingBuffer(std::int32_t length);
  ~RingBuffer() override = default;

  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  std::int32_t length() const override;
  // put(value); never refuses.
  bool write(const T& value) override;
  // Copies the newest sample and marks it read; true even when it had been read already.
  bool read(T& value) override;
  // The ring never fills: a store overwrites the oldest slot.
  bool isFull() const override;
  // No unread sample: the newest was taken already, or nothing was ever stored.
  bool isEmpty() const override;

  void put(const T& value) override;
  // Marks the newest sample read. The reference is valid while the buffer lives; its contents
  // change with the next store.
  T& get() override;
  // Like get(), leaving the flag as it is.
  T& getRef() override;

  bool isNew() const;
  // What the buffer counted so far (stores, samples lost unread, takes).
  BufferTally tally() const;
  // Copies the newest sample into value whether or not it was read, and marks it read, as one
  // step under the lock. What read() does; a port that overrides read() leaves this one as it is,
  // so it always delivers: before the first store, the all-zero sample.
  void readNewest(T& value);
  // readNewest(), saying in `receipt` whether this read took the newest sample unread and, in
  // receipt.tally.written, that sample's number (0: nothing stored yet).
  void readNewestTracked(T& value, TakeReceipt& receipt);

 protected:
  // The take the ports build on besides readNewest(): copies the newest sample into value and
  // clears its flag in one step under the lock, and takes nothing and returns false when the flag
  // was clear.
  bool takeUnread(T& value);
  // takeUnread(), and the tally at the same instant.
  bool takeUnread(T& value, TakeReceipt& receipt);

 private:
  struct Slot {
    T sample{};
    bool unread = false;
  };

  const std::int32_t slotCount;
  mutable Mutex slotLock;
  std::int32_t writeIndex VANTREL_GUARDED_BY(slotLock);   // the oldest slot, filled by the next put()
  std::int32_t newestIndex VANTREL_GUARDED_BY(slotLock);  // always (writeIndex - 1) mod slotCount
  std::vector<Slot> slots VANTREL_GUARDED_BY(slotLock);   // sized once here, never resized
  BufferTally counts VANTREL_GUARDED_BY(slotLock);        // newestUnread is filled in when read
};

template <class T>
RingBuffer<T>::RingBuffer(std::int32_t length)
    : slotCount(length >= 2 ? length : 2),
      writeIndex(0),
      newestIndex(slotCount - 1),
      slots(static_cast<std::size_t>(slotCount)) {}

template <class T>
std::int32_t RingBuffer<T>::length() const {
  return slotCount;
}

template <class T>
bool RingBuffer<T>::write(const T& value) {
  put(value);
  return true;
}

template <class T>
bool RingBuffer<T>::read(T& value) {
  readNewest(value);
  return true;
}

template <class T>
bool RingBuffer<T>::isFull() const {
  return false;
}

template <class T>
bool RingBuffer<T>::isEmpty() const {
  return !isNew();
}

template <class T>
void RingBuffer<T>::put(const T& value) {
  MutexLock lock(slotLock);
  // Readers only ever look at the newest slot: one still unread now is lost to all of them.
  if (slots[static_cast<std::size_t>(newestIndex)].unread) ++counts.overwrittenUnread;
  ++counts.written;
  Slot& slot = slots[static_cast<std::size_t>(writeIndex)];
  slot.unread = true;
  slot.sample = value;
  newestIndex = writeIndex;
  writeIndex = (writeIndex + 1) % slotCount;
}

template <class T>
T& RingBuffer<T>::get() {
  MutexLock lock(slotLock);
  Slot& slot = slots[static_cast<std::size_t>(newestIndex)];
  if (slot.unread) ++counts.taken;
  slot.unread = false;
  return slot.sample;
}

template <class T>
T& RingBuffer<T>::getRef() {
  MutexLock lock(slotLock);
  return slots[static_cast<std::size_t>(newestIndex)].sample;
}

template <class T>
bool RingBuffer<T>::isNew() const {
  MutexLock lock(slotLock);
  return slots[static_cast<std::size_t>(newestIndex)].unread;
}

template <class T>
BufferTally RingBuffer<T>::tally() const {
  MutexLock lock(slotLock);
  BufferTally now = counts;
  now.newestUnread = slots[static_cast<std::size_t>(newestIndex)].unread;
  return now;
}

template <class T>
void RingBuffer<T>::readNewest(T& value) {
  MutexLock lock(slotLock);
  Slot& slot = slots[static_cast<std::size_t>(newestIndex)];
  if (slot.unread) ++counts.taken;
  slot.unread = false;
  value = slot.sample;
}

template <class T>
void RingBuffer<T>::readNewestTracked(T& value, TakeReceipt& receipt) {
  MutexLock lock(slotLock);
  Slot& slot = slots[static_cast<std::size_t>(newestIndex)];
  receipt.tracked = true;
  receipt.taken = slot.unread;
  receipt.tally = counts;
  receipt.tally.newestUnread = slot.unread;
  if (slot.unread) ++counts.taken;
  slot.unread = false;
  value = slot.sample;
}

template <class T>
bool RingBuffer<T>::takeUnread(T& value) {
  MutexLock lock(slotLock);
  Slot& slot = slots[static_cast<std::size_t>(newestIndex)];
  if (!slot.unread) {
    return false;
  }
  ++counts.taken;
  slot.unread = false;
  value = slot.sample;
  return true;
}

template <class T>
bool RingBuffer<T>::takeUnread(T& value, TakeReceipt& receipt) {
  MutexLock lock(slotLock);
  Slot& slot = slots[static_cast<std::size_t>(newestIndex)];
  receipt.tracked = true;
  receipt.taken = slot.unread;
  receipt.tally = counts;
  receipt.tally.newestUnread = slot.unread;
  if (!receipt.taken) return false;
  ++counts.taken;
  slot.unread = false;
  value = slot.sample;
  return true;
}

}  // namespace RTC
