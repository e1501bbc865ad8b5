#pragma once

#include <cstdint>

namespace RTC {

// What a port's buffer counted since it was made, read in one step under its lock. Samples are
// numbered 1, 2, ... in the order they were stored; `written` is the newest one's number.
struct BufferTally {
  std::uint64_t written = 0;
  // Samples superseded by a later store while no reader had taken them.
  std::uint64_t overwrittenUnread = 0;
  // Reads that took a sample nobody had taken before.
  std::uint64_t taken = 0;
  bool newestUnread = false;
};

// What one read of a buffer found: the tally at that instant, and whether this read took the newest
// sample. `tracked` is false for a buffer that keeps no tally.
struct TakeReceipt {
  bool tracked = false;
  bool taken = false;
  BufferTally tally;
};

}  // namespace RTC
