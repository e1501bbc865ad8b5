#pragma once

// The sample type's `any` operators are global and applied to a dependent type below: include the
// data type header first.
#include "idl/MyDataType.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include "middleware/base/NVUtil.h"
#include "middleware/base/Outcome.h"
#include "middleware/base/StatisticsClock.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/connector/InPortConsumer.h"
#include "middleware/connector/PublisherFactory.h"
#include "middleware/port/ShmInPortProvider.h"
#include "middleware/port/ShmRing.h"
#include "middleware/port/ShmSegment.h"
#include "middleware/statistics/ConnectorStatistics.h"
#include "port/AnyTypeCode.h"
#include "port/BufferBase.h"
#include "port/BufferLedger.h"
#include "port/InPortCorbaConsumer.h"

namespace RTC {

// The out-port's end of a shared-memory push connector: push() takes the newest unread sample and
// writes it into the ring of the segment that the peer in-port's side made (no request, no copy
// beyond the ring), then, two-way, waits for the reader's answer as a put waits for its reply: the
// sample counts as sent once the in-port stored it, as failed when the in-port refused it, when the
// ring overwrote it before the reader came (lapped), when no answer came within the call timeout
// (ShmInPortProvider::answerTimeoutNs(), TIMEOUT: a frozen or overloaded reader) or when the
// reader's process is gone (TRANSIENT); the last two make the connector back off, as the same
// failures of a put do. A CORBA_Any connector that took the ring puts to the in-port's references
// from then on once the reader's process is gone (see fallBackTo()). Oneway, push() returns once
// the sample is in the ring ("sent" means handed over, as for a oneway put). Either way the ring
// itself never waits for the reader: a frozen reader holds a two-way push for the answer's bound at
// most, and then the back-off keeps the connector from asking again for a while.
//
// Ownership: the port object keeps an unsubscribed prototype; each connector's publisher owns a
// subscribed one, which holds the mapping. The buffer is lent to all.
// Threads: one thread at a time per instance, as the publishers call it.
template <class T>
class InPortShmConsumer : public InPortConsumer {
  static_assert(std::is_trivially_copyable_v<T>, "a sample crosses shared memory as its bytes");

 public:
  // How often a waiting push looks whether the reader's process is still there.
  static constexpr std::int64_t kWatchNs = 10'000'000;

  explicit InPortShmConsumer(BufferBase<T>& buffer) : ledger_(buffer) {}

  void push() override;
  // A consumer on the same buffer, not subscribed: a ring has one writer.
  InPortConsumer* clone() const override { return new InPortShmConsumer(ledger_.buffer()); }
  // See subscribe().
  bool subscribeInterface(const SDOPackage::NVList& properties) override {
    std::string reason;
    return subscribe(properties, reason);
  }
  // Does nothing: the mapping goes with the consumer, when its publisher is dropped.
  void unsubscribeInterface(const SDOPackage::NVList& /*properties*/) override {}
  void setStatistics(ConnectorStatistics* statistics) override {
    statistics_ = statistics;
    if (statistics_ != nullptr) statistics_->startLedger(ledger_.tally());
    if (byPut_) byPut_->countCallsIn(statistics_);
  }
  // For a CORBA_Any connector that took the ring: once the reader's process is gone, each sample
  // is put to the in-port's references instead (which a process restarted on the peer's endpoint
  // serves again); the ring is not taken up again.
  void fallBackTo(std::unique_ptr<InPortCorbaConsumer<T>> byPut) {
    byPut_ = std::move(byPut);
    byPut_->countCallsIn(statistics_);
  }

  // Maps the segment a "shared_memory" push connector names, with the checks of ShmSegment::open()
  // and of the ring's layout; false with one line in `reason` otherwise.
  bool subscribe(const SDOPackage::NVList& properties, std::string& reason);

 private:
  struct Mapping {
    ShmSegment segment;
    ShmRing ring;
  };

  BufferLedger<T> ledger_;
  ConnectorStatistics* statistics_ = nullptr;  // lent by the owning publisher; null: not counted
  std::unique_ptr<Mapping> mapping_;
  std::unique_ptr<InPortCorbaConsumer<T>> byPut_;  // null: the ring alone
  bool oneway_ = false;
};

template <class T>
bool InPortShmConsumer<T>::subscribe(const SDOPackage::NVList& properties, std::string& reason) {
  if (!NVUtil::isStringValue(properties, ConnectorProperty::kDataflowType, "Push")) {
    reason = "shared_memory carries push connectors only";
    return false;
  }
  if (!NVUtil::isString(properties, ShmProperty::kSegment)) {
    reason = std::string("the in-port's side offered no segment (") + ShmProperty::kSegment +
             "): it may not speak shared_memory, or could not make one (its log says why)";
    return false;
  }
  const std::string host = NVUtil::isString(properties, ShmProperty::kHost)
                               ? NVUtil::toString(properties, ShmProperty::kHost)
                               : "";
  if (host.empty() || host != ShmInPortProvider::hostName()) {
    reason = "the in-port's process runs on host \"" + host + "\", not on this one (\"" +
             ShmInPortProvider::hostName() + "\"): shared memory joins processes of one host";
    return false;
  }
  auto mapping = std::make_unique<Mapping>();
  const std::string path = NVUtil::toString(properties, ShmProperty::kSegment);
  const std::string slotsText = NVUtil::isString(properties, ShmProperty::kSlots)
                                    ? NVUtil::toString(properties, ShmProperty::kSlots)
                                    : "";
  const unsigned long slots = std::strtoul(slotsText.c_str(), nullptr, 10);
  if (slots < 2 || slots > 65536) {
    reason = std::string("the connector's ") + ShmProperty::kSlots + " is not a slot count";
    return false;
  }
  const std::string tokenText = NVUtil::isString(properties, ShmProperty::kToken)
                                    ? NVUtil::toString(properties, ShmProperty::kToken)
                                    : "";
  const std::uint64_t token = std::strtoull(tokenText.c_str(), nullptr, 10);
  const std::size_t size = ShmRing::bytesFor(static_cast<std::uint32_t>(slots), sizeof(T));
  if (Outcome opened = mapping->segment.open(path, size); !opened.ok) {
    reason = opened.reason;
    return false;
  }
  const std::uint64_t tag = shmTypeTag(CORBA::TypeCode_var(typeCodeOf<T>())->name(), sizeof(T));
  if (Outcome attached =
          ShmRing::attach(mapping->segment.address(), size, sizeof(T), tag, token, mapping->ring);
      !attached.ok) {
    reason = "shared-memory segment \"" + path + "\" refused: " + attached.reason;
    return false;
  }
  mapping_ = std::move(mapping);
  oneway_ =
      NVUtil::isStringValue(properties, ConnectorProperty::kPushCall, PublisherFactory::kPushCallOneway);
  return true;
}

template <class T>
void InPortShmConsumer<T>::push() {
  T sample{};
  TakeReceipt receipt;
  const bool taken = ledger_.read(sample, receipt);
  if (statistics_ != nullptr) statistics_->accountRead(receipt);
  if (!taken) {
    if (statistics_ != nullptr) statistics_->countSkipped();
    return;
  }
  if (mapping_ && !mapping_->segment.peerAlive(ShmSegment::Side::reader)) {
    if (!byPut_) {
      CallRecorder(statistics_).failed(CORBA::TRANSIENT(0, CORBA::COMPLETED_NO));
      return;
    }
    mapping_.reset();
  }
  if (!mapping_ && byPut_) {
    byPut_->putTaken(sample);
    return;
  }
  if (!mapping_) {
    if (statistics_ != nullptr) {
      statistics_->recordFailure(FAILURE_OTHER, "no peer to send to", nullptr, steadyNowNs(), -1);
    }
    return;
  }
  CallRecorder call(statistics_);
  ShmSegment& segment = mapping_->segment;
  ShmRing& ring = mapping_->ring;
  const std::int64_t begin = steadyNowNs();
  const std::int64_t bound = ShmInPortProvider::answerTimeoutNs();
  const std::uint64_t seq = ring.publish(&sample, begin);
  if (oneway_) {
    call.succeeded();
    return;
  }
  ShmRing::Answer answer = ring.answerOf(seq);
  while (answer == ShmRing::Answer::pending) {
    const std::int64_t left = begin + bound - steadyNowNs();
    if (left <= 0) {
      call.failed(CORBA::TIMEOUT(0, CORBA::COMPLETED_MAYBE));
      return;
    }
    ring.waitAnswer(seq, std::min(left, kWatchNs));
    answer = ring.answerOf(seq);
    if (answer == ShmRing::Answer::pending && !segment.peerAlive(ShmSegment::Side::reader)) {
      call.failed(CORBA::TRANSIENT(0, CORBA::COMPLETED_MAYBE));
      return;
    }
  }
  switch (answer) {
    case ShmRing::Answer::stored:
      call.succeeded();
      return;
    case ShmRing::Answer::refused:
      call.failed(FAILURE_OTHER, "the peer's in-port refused the sample");
      return;
    default:
      call.failed(FAILURE_OTHER, "the sample was overwritten in the ring before the peer took it");
      return;
  }
}

}  // namespace RTC
