/*
 * Makes a segment, lays out a ring in it and runs the thread that drains it. create() starts the
 * thread and stop() ends it; between them run() waits for samples, hands them to the in-port
 * callback and counts the results, and uses quiet spells to check on the writer.
 */
#include "middleware/port/ShmReader.h"

#include <random>

#include "middleware/base/StatisticsClock.h"

namespace RTC {

std::unique_ptr<ShmReader> ShmReader::create(const std::string& dir, std::uint32_t slots,
                                             std::uint32_t payloadBytes, std::uint64_t typeTag, bool offer,
                                             Deliver deliver, std::string& reason) {
  std::unique_ptr<ShmReader> reader(new ShmReader(std::move(deliver), slots, offer));
  if (Outcome made = reader->segment_.create(dir, ShmRing::bytesFor(slots, payloadBytes)); !made.ok) {
    reason = made.reason;
    return nullptr;
  }
  std::random_device entropy;
  reader->token_ = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
  reader->ring_ = ShmRing::format(reader->segment_.address(), slots, payloadBytes, typeTag, reader->token_);
  // Started last, since run() uses the ring at once; the raw pointer stays valid because the
  // destructor joins the thread before the members go.
  reader->thread_ = std::thread([raw = reader.get()] { raw->run(); });
  return reader;
}

ShmReader::~ShmReader() { stop(); }

void ShmReader::stop() {
  // The flag is set before the wake-up, so a thread roused by it leaves the loop. If the wake-up
  // lands before the thread reads its wake count, it sleeps out about one kWatchNs, 50 ms, before
  // it looks at the flag.
  stopping_.store(true, std::memory_order_release);
  if (!thread_.joinable()) return;
  ring_.interruptReader();
  thread_.join();
}

void ShmReader::run() {
  std::uint64_t next = 1;
  std::uint64_t lapped = 0;
  const std::int64_t attachBy = steadyNowNs() + kAttachNs;
  while (!stopping_.load(std::memory_order_acquire)) {
    if (offer_ && !ring_.writerAttached() && steadyNowNs() > attachBy) {
      // The writer went by CORBA: nothing will come here.
      segment_.unlinkName();
      return;
    }
    // After samples 1 to 3 `next` is 4, and this waits for a published count above 3.
    if (ring_.waitPublished(next - 1, kWatchNs)) {
      ring_.take(next, lapped, [this](const void* payload, std::int64_t stampNs) {
        const ShmRing::Answer answer = deliver_(payload);
        const std::int64_t now = steadyNowNs();
        // The reader's view: every sample taken from the ring ends as stored (sent) or refused.
        statistics_.countWritten();
        if (answer == ShmRing::Answer::stored) {
          statistics_.recordSent(now, now - stampNs);
        } else {
          statistics_.recordFailure(FAILURE_OTHER, "the in-port refused the sample", nullptr, now,
                                    now - stampNs);
        }
        return answer;
      });
      lapped_.store(lapped, std::memory_order_relaxed);
      continue;
    }
    // Quiet for a while: is anyone still writing?
    if (!writerGone_.load(std::memory_order_relaxed) && ring_.writerAttached() &&
        !segment_.peerAlive(ShmSegment::Side::writer)) {
      statistics_.recordFailure(FAILURE_COMM_FAILURE, "the writing process is gone", nullptr, steadyNowNs(),
                                -1);
      writerGone_.store(true, std::memory_order_release);
    }
  }
}

}  // namespace RTC
