#include "bench/e2e/DdsTransport.h"

#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace bench {
namespace {

using namespace std::chrono_literals;

// Unicast discovery needs every participant on a port it can be found at: an index from a bounded
// range (a driver, a hub and up to 17 sink processes per run), probed for the first free one.
std::string loopbackConfig(DdsRoad road) {
  return std::string(
             "<CycloneDDS><Domain id=\"any\">"
             "<General><Interfaces><NetworkInterface address=\"127.0.0.1\"/></Interfaces>"
             "<AllowMulticast>false</AllowMulticast></General>"
             "<Discovery><ParticipantIndex>auto</ParticipantIndex>"
             "<MaxAutoParticipantIndex>40</MaxAutoParticipantIndex>"
             "<Peers><Peer address=\"127.0.0.1\"/></Peers></Discovery>") +
         (road == DdsRoad::SharedMemory
              ? "<SharedMemory><Enable>true</Enable><LogLevel>warn</LogLevel></SharedMemory>"
              : "") +
         "</Domain></CycloneDDS>";
}

[[noreturn]] void fail(const std::string& what, dds_return_t rc) {
  throw std::runtime_error(what + ": " + dds_strretcode(rc));
}

template <typename Status, typename Get>
bool awaitMatched(dds_entity_t entity, std::uint32_t count, std::chrono::milliseconds timeout, Get get) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Status status{};
    if (get(entity, &status) == DDS_RETCODE_OK && status.current_count >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

std::string ddsBranchTopic(std::uint32_t branch) { return "vantrel_bench_out" + std::to_string(branch); }

dds_domainid_t pickDdsDomain(DdsRoad road) {
  // Domain d listens from port 7400 + 250 d: 102 ... 229 keeps every port of the run above the
  // range the tests' port picker hands out and below 65536. The shared-memory road has a domain of
  // its own, half the range away, so its readers never match the UDP rows' writers.
  const int offset = road == DdsRoad::SharedMemory ? 64 : 0;
  return static_cast<dds_domainid_t>(102 + (::getpid() + offset) % 128);
}

DdsParticipant::DdsParticipant(dds_domainid_t domain, DdsRoad road) {
  domain_ = dds_create_domain(domain, loopbackConfig(road).c_str());
  if (domain_ < 0) fail("cannot configure DDS domain " + std::to_string(domain), domain_);
  participant_ = dds_create_participant(domain, nullptr, nullptr);
  if (participant_ < 0) {
    dds_delete(domain_);
    fail("cannot join DDS domain " + std::to_string(domain), participant_);
  }
  qos_ = dds_create_qos();
  dds_qset_reliability(qos_, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
  dds_qset_history(qos_, DDS_HISTORY_KEEP_LAST, 1);
  dds_qset_durability(qos_, DDS_DURABILITY_VOLATILE);
}

DdsParticipant::~DdsParticipant() {
  dds_delete_qos(qos_);
  dds_delete(domain_);  // the participant, its topics, readers and writers with it
}

dds_entity_t DdsParticipant::topic(const std::string& name) {
  const dds_entity_t t = dds_create_topic(participant_, &BenchDds_Odometry_desc, name.c_str(), qos_, nullptr);
  if (t < 0) fail("cannot create DDS topic " + name, t);
  return t;
}

dds_entity_t DdsParticipant::writer(const std::string& topicName) {
  const dds_entity_t w = dds_create_writer(participant_, topic(topicName), qos_, nullptr);
  if (w < 0) fail("cannot create a DDS writer on " + topicName, w);
  return w;
}

dds_entity_t DdsParticipant::reader(const std::string& topicName, const dds_listener_t* listener) {
  const dds_entity_t r = dds_create_reader(participant_, topic(topicName), qos_, listener);
  if (r < 0) fail("cannot create a DDS reader on " + topicName, r);
  return r;
}

bool awaitDdsReaders(dds_entity_t writer, std::uint32_t count, std::chrono::milliseconds timeout) {
  return awaitMatched<dds_publication_matched_status_t>(writer, count, timeout,
                                                        dds_get_publication_matched_status);
}

bool awaitDdsWriters(dds_entity_t reader, std::uint32_t count, std::chrono::milliseconds timeout) {
  return awaitMatched<dds_subscription_matched_status_t>(reader, count, timeout,
                                                         dds_get_subscription_matched_status);
}

}  // namespace bench
