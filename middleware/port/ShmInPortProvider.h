#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Port.hh"
#include "SDOPackage.hh"
#include "Statistics.hh"
#include "middleware/base/Mutex.h"
#include "middleware/base/StatisticsClock.h"
#include "middleware/base/ThreadAnnotations.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/port/InPortProvider.h"
#include "middleware/port/ShmReader.h"

namespace RTC {

// The in-port side of shared-memory push connectors: for each connector that asks for
// "shared_memory" it makes a segment with a reader (see ShmReader) and publishes where the
// segment is; the out-port's consumer maps it. Samples arrive in the reader's thread and are
// stored by deliver(), as a put stores them in an ORB thread, so the port's counters, unread flag
// and event-driven context see them alike.
//
// A reader lives from publishInterface() to release() of its connector. One whose connect failed
// after publishing (a later port refused it) is never committed; the next publish sweeps such
// readers once they are older than kUncommittedNs.
//
// Threads: publishInterface(), commit() and release() in the threads that carry connection
// requests, statistics() in any; the readers map is guarded by readersMutex_, never held while a
// reader's thread is joined.
class ShmInPortProvider : public InPortProvider {
 public:
  static constexpr std::uint32_t kSlots = 64;
  static constexpr std::int64_t kUncommittedNs = 60'000'000'000;

  ShmInPortProvider(std::uint32_t payloadBytes, std::uint64_t typeTag);
  // Stops the readers that are left; a concrete provider calls stopReaders() itself first, since its
  // deliver() is gone by the time this runs.
  ~ShmInPortProvider() override;

  // Where segments are made: the private socket directory (orb.local_socket_dir), set once by the
  // manager at start-up; defaultLocalSocketDir() until then.
  static void setDirectory(const std::string& dir);
  static std::string directory();
  // Whether CORBA_Any push connectors are offered and take this road (port.shared_memory auto),
  // set once by the manager at start-up; off until then.
  static void setAutomatic(bool on);
  static bool automatic();
  // How long a two-way push waits for the reader's answer, as a put waits for its reply
  // (orb.call_timeout_ms), set once by the manager at start-up; kDefaultAnswerTimeoutNs until then.
  static constexpr std::int64_t kDefaultAnswerTimeoutNs = 3'000'000'000;
  static void setAnswerTimeoutNs(std::int64_t ns);
  static std::int64_t answerTimeoutNs();
  // This process's host name, as the offers carry it (kHost).
  static std::string hostName();
  // The connector asks for this road outright, or may take it (an automatic offer).
  static bool asksFor(const SDOPackage::NVList& properties);
  static bool mayTake(const SDOPackage::NVList& properties);

  // Announces nothing in the port's profile: the CORBA provider's entries stand for the port.
  void publishInterfaceProfile(SDOPackage::NVList& properties) override;
  void publishInterface(SDOPackage::NVList& properties) override;
  // The connector came about: its reader's statistics are listed under `connectorId` from now on.
  void commit(const SDOPackage::NVList& properties, const std::string& connectorId);
  // Stops and drops the connector's reader and removes its segment.
  void release(const SDOPackage::NVList& properties);
  // One entry per committed connector that goes this road (an offer counts once its writer took it).
  void statistics(const ClockReading& now,
                  const std::function<void(const std::string&, ConnectorStats&)>& describe,
                  ConnectorStatsList& into);

 protected:
  // Stops and drops every reader; after it returns deliver() is not called again. Idempotent.
  void stopReaders();
  // Stores one sample of the port's type; the concrete provider's.
  virtual ShmRing::Answer deliver(const void* payload) = 0;

 private:
  struct Entry {
    std::shared_ptr<ShmReader> reader;
    std::string connectorId;  // empty until committed
    std::int64_t madeNs = 0;
  };

  const std::uint32_t payloadBytes_;
  const std::uint64_t typeTag_;
  Mutex readersMutex_;
  std::map<std::string, Entry> readers_ VANTREL_GUARDED_BY(readersMutex_);  // by segment path
};

// A tag for a sample type's name and size: the ring of one type is refused to a writer of another.
std::uint64_t shmTypeTag(const char* typeName, std::size_t size);

}  // namespace RTC
