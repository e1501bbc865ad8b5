/*
 * Manages the readers behind shared-memory connectors, keyed by segment path. publishInterface()
 * starts a reader and writes its path, slot count, token and host into the connector's properties;
 * commit() and release() find it again by that path, and statistics() reports those committed with
 * a writer attached. Wherever readers are stopped, they are first taken out of the map under
 * readersMutex_ and stopped after it is let go, since stop() joins a thread that may be inside
 * deliver().
 */
#include "middleware/port/ShmInPortProvider.h"

#include <unistd.h>

#include <atomic>
#include <utility>
#include <vector>

#include "middleware/base/Log.h"
#include "middleware/base/NVUtil.h"
#include "middleware/base/StatisticsClock.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/orb/LocalSocket.h"

namespace RTC {
namespace {

std::atomic<bool> automaticOn{false};
std::atomic<std::int64_t> answerTimeout{ShmInPortProvider::kDefaultAnswerTimeoutNs};
Mutex directoryMutex;
std::string directoryValue VANTREL_GUARDED_BY(directoryMutex);

std::string segmentOf(const SDOPackage::NVList& properties) {
  if (!NVUtil::isString(properties, ShmProperty::kSegment)) return std::string();
  return NVUtil::toString(properties, ShmProperty::kSegment);
}

}  // namespace

std::uint64_t shmTypeTag(const char* typeName, std::size_t size) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (const char* c = typeName; *c != '\0'; ++c)
    hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  // The size lands in the top 16 bits: for 24 bytes, 24 << 48 flips bits 51 and 52, so one name
  // with two sizes below 65536 gives two tags.
  return hash ^ (static_cast<std::uint64_t>(size) << 48);
}

ShmInPortProvider::ShmInPortProvider(std::uint32_t payloadBytes, std::uint64_t typeTag)
    : payloadBytes_(payloadBytes), typeTag_(typeTag) {
  setInterfaceType(ShmProperty::kInterfaceType);
  setDataFlowType("Push");
  setSubscriptionType("Any");
}

ShmInPortProvider::~ShmInPortProvider() { stopReaders(); }

void ShmInPortProvider::stopReaders() {
  // Swapping leaves the member map empty, so a second call finds nothing to stop, and the readers
  // live on in the local map until their threads are joined.
  std::map<std::string, Entry> readers;
  {
    MutexLock lock(readersMutex_);
    readers.swap(readers_);
  }
  for (auto& entry : readers) entry.second.reader->stop();
}

void ShmInPortProvider::setDirectory(const std::string& dir) {
  MutexLock lock(directoryMutex);
  directoryValue = dir;
}

std::string ShmInPortProvider::directory() {
  MutexLock lock(directoryMutex);
  return directoryValue.empty() ? defaultLocalSocketDir() : directoryValue;
}

void ShmInPortProvider::setAutomatic(bool on) { automaticOn.store(on, std::memory_order_relaxed); }
bool ShmInPortProvider::automatic() { return automaticOn.load(std::memory_order_relaxed); }
void ShmInPortProvider::setAnswerTimeoutNs(std::int64_t ns) {
  answerTimeout.store(ns, std::memory_order_relaxed);
}
std::int64_t ShmInPortProvider::answerTimeoutNs() { return answerTimeout.load(std::memory_order_relaxed); }

std::string ShmInPortProvider::hostName() {
  char host[256] = {0};
  // The last byte stays zero whatever gethostname() writes, so a name cut short is still
  // terminated.
  if (::gethostname(host, sizeof host - 1) != 0) return std::string();
  return host;
}

bool ShmInPortProvider::asksFor(const SDOPackage::NVList& properties) {
  return NVUtil::isStringValue(properties, ConnectorProperty::kInterfaceType, ShmProperty::kInterfaceType);
}

bool ShmInPortProvider::mayTake(const SDOPackage::NVList& properties) {
  return automatic() && NVUtil::isStringValue(properties, ConnectorProperty::kInterfaceType, "CORBA_Any") &&
         NVUtil::isStringValue(properties, ConnectorProperty::kDataflowType, "Push");
}

void ShmInPortProvider::publishInterfaceProfile(SDOPackage::NVList& /*properties*/) {}

void ShmInPortProvider::publishInterface(SDOPackage::NVList& properties) {
  // A connector that asks outright gets a reader without an attach deadline; an automatic offer
  // gets one with it, and other connectors leave here with their properties untouched.
  const bool offer = !asksFor(properties);
  if (offer && !mayTake(properties)) return;
  std::string reason;
  std::shared_ptr<ShmReader> reader = ShmReader::create(
      directory(), kSlots, payloadBytes_, typeTag_, offer,
      [this](const void* payload) { return deliver(payload); }, reason);
  if (!reader) {
    // Asked for, the writer then finds no segment and refuses the connector; this line says why.
    // An offer that cannot be made only leaves the connector on CORBA.
    if (!offer) logLine("a shared-memory connector gets no segment: " + reason);
    return;
  }
  // The reader exists and its ring is laid out before the path is published, so a writer that
  // reads these properties finds something to map.
  NVUtil::appendString(properties, ShmProperty::kSegment, reader->path().c_str());
  NVUtil::appendString(properties, ShmProperty::kSlots, std::to_string(reader->slots()).c_str());
  NVUtil::appendString(properties, ShmProperty::kToken, std::to_string(reader->token()).c_str());
  NVUtil::appendString(properties, ShmProperty::kHost, hostName().c_str());

  const std::int64_t now = steadyNowNs();
  std::vector<std::shared_ptr<ShmReader>> abandoned;
  {
    MutexLock lock(readersMutex_);
    for (auto it = readers_.begin(); it != readers_.end();) {
      // An uncommitted reader made at 0 s survives a publish at exactly 60 s and is swept by one
      // at 61 s; with no later publish it stays until release() or stopReaders().
      if (it->second.connectorId.empty() && now - it->second.madeNs > kUncommittedNs) {
        abandoned.push_back(std::move(it->second.reader));
        it = readers_.erase(it);
      } else {
        ++it;
      }
    }
    readers_[reader->path()] = Entry{reader, std::string(), now};
  }
  for (auto& old : abandoned) old->stop();
}

void ShmInPortProvider::commit(const SDOPackage::NVList& properties, const std::string& connectorId) {
  MutexLock lock(readersMutex_);
  auto it = readers_.find(segmentOf(properties));
  if (it != readers_.end()) it->second.connectorId = connectorId;
}

void ShmInPortProvider::release(const SDOPackage::NVList& properties) {
  std::shared_ptr<ShmReader> reader;
  {
    MutexLock lock(readersMutex_);
    auto it = readers_.find(segmentOf(properties));
    if (it == readers_.end()) return;
    // Once out of the map the reader can't be found by a second release(), and a statistics() call
    // that copied the pointer keeps the object alive past the join.
    reader = std::move(it->second.reader);
    readers_.erase(it);
  }
  reader->stop();
}

void ShmInPortProvider::statistics(const ClockReading& now,
                                   const std::function<void(const std::string&, ConnectorStats&)>& describe,
                                   ConnectorStatsList& into) {
  // Copied pointers let describe() and the snapshot run without readersMutex_, and keep a reader
  // valid if its connector is released meanwhile.
  std::vector<std::pair<std::string, std::shared_ptr<ShmReader>>> committed;
  {
    MutexLock lock(readersMutex_);
    for (const auto& entry : readers_) {
      if (!entry.second.connectorId.empty() && entry.second.reader->writerAttached())
        committed.emplace_back(entry.second.connectorId, entry.second.reader);
    }
  }
  for (const auto& entry : committed) {
    const CORBA::ULong i = into.length();
    into.length(i + 1);
    describe(entry.first, into[i]);
    entry.second->statistics().snapshot(now, into[i]);
  }
}

}  // namespace RTC
