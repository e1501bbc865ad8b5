#pragma once

#include <dds/dds.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "BenchOdometry.h"

namespace bench {

// The pieces every DDS role of the bench shares: one domain per run, configured for loopback only
// (unicast discovery to 127.0.0.1, no multicast), and one topic per hop, all of the same QoS:
// reliable, keep-last-1, volatile, as the hub's newest-sample semantics ask.
//
// Topics: the source writes kDdsInputTopic; branch i of the hub writes ddsBranchTopic(i), read by
// the sink of record index i.
constexpr const char* kDdsInputTopic = "vantrel_bench_in";
std::string ddsBranchTopic(std::uint32_t branch);

// How the data of same-host readers and writers travels: loopback UDP, or iceoryx shared memory
// (Debian's libddsc is linked with it; needs a running iox-roudi, see Roudi.h). Discovery goes
// over loopback UDP either way.
enum class DdsRoad { Udp, SharedMemory };

// A domain number for this run and road, from the driver's process id, so that two benches on one
// machine do not discover each other. Every child is told the same number.
dds_domainid_t pickDdsDomain(DdsRoad road = DdsRoad::Udp);

// One participant in `domain` (whose loopback configuration this process installs first), with the
// reader and writer factories of the bench's QoS. The destructor deletes the participant and with it
// every entity made from it; Cyclone has let every listener callback return by then.
class DdsParticipant {
 public:
  explicit DdsParticipant(dds_domainid_t domain, DdsRoad road = DdsRoad::Udp);
  ~DdsParticipant();
  DdsParticipant(const DdsParticipant&) = delete;
  DdsParticipant& operator=(const DdsParticipant&) = delete;

  dds_entity_t handle() const { return participant_; }
  // Throw std::runtime_error with Cyclone's reason when an entity cannot be made.
  dds_entity_t writer(const std::string& topic);
  dds_entity_t reader(const std::string& topic, const dds_listener_t* listener = nullptr);

 private:
  dds_entity_t topic(const std::string& name);

  dds_entity_t domain_ = 0;
  dds_entity_t participant_ = 0;
  dds_qos_t* qos_ = nullptr;
};

// Owns one entity (a writer, a reader) and deletes it when it goes.
class DdsEntity {
 public:
  explicit DdsEntity(dds_entity_t entity = 0) : entity_(entity) {}
  ~DdsEntity() {
    if (entity_ > 0) dds_delete(entity_);
  }
  DdsEntity(const DdsEntity&) = delete;
  DdsEntity& operator=(const DdsEntity&) = delete;
  dds_entity_t get() const { return entity_; }

 private:
  dds_entity_t entity_;
};

// True once `writer` sees at least `count` readers within `timeout`.
bool awaitDdsReaders(dds_entity_t writer, std::uint32_t count, std::chrono::milliseconds timeout);
// True once `reader` sees at least `count` writers within `timeout`.
bool awaitDdsWriters(dds_entity_t reader, std::uint32_t count, std::chrono::milliseconds timeout);

}  // namespace bench
