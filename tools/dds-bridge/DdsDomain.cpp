/*
 * Joins one DDS domain and opens odometry endpoints in it under ROS 2 topic names. The constructor
 * creates the domain, the participant and one QoS object, in that order; writer() and reader()
 * build on them through topic(), which maps the name with ddsTopicName. The endpoints returned
 * belong to the domain, so callers must not use them once the DdsDomain is gone.
 */
#include "tools/dds-bridge/DdsDomain.h"

#include <cctype>
#include <stdexcept>

#include "NavMsgsOdometry.h"

namespace vantrel_dds {
namespace {

[[noreturn]] void fail(const std::string& what, dds_return_t rc) {
  throw std::runtime_error(what + ": " + dds_strretcode(rc));
}

}  // namespace

// Without multicast, peers are found by trying unicast ports derived from participant indexes, so
// the highest index limits how many participants can find each other.
std::string loopbackConfig() {
  return "<CycloneDDS><Domain id=\"any\">"
         "<General><Interfaces><NetworkInterface address=\"127.0.0.1\"/></Interfaces>"
         "<AllowMulticast>false</AllowMulticast></General>"
         "<Discovery><ParticipantIndex>auto</ParticipantIndex>"
         "<MaxAutoParticipantIndex>20</MaxAutoParticipantIndex>"
         "<Peers><Peer address=\"127.0.0.1\"/></Peers></Discovery>"
         "</Domain></CycloneDDS>";
}

std::string ddsTopicName(const std::string& topic) {
  const std::string name = !topic.empty() && topic[0] == '/' ? topic.substr(1) : topic;
  if (name.empty()) return "";
  // True where a token must begin: "a//b" fails at the second slash, "odom/" after the loop and
  // "2d" at its digit, while "/robot/odom" gives "rt/robot/odom".
  bool tokenStart = true;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/') {
      if (tokenStart) return "";  // an empty token
      tokenStart = true;
      continue;
    }
    if (std::isalnum(u) == 0 && c != '_') return "";
    if (tokenStart && std::isdigit(u) != 0) return "";
    tokenStart = false;
  }
  if (tokenStart) return "";  // a trailing slash
  return "rt/" + name;
}

DdsDomain::DdsDomain(dds_domainid_t id, const std::string& configXml) : id_(id) {
  // Comes before the participant, which would otherwise create the domain implicitly, without
  // configXml.
  domain_ = dds_create_domain(id, configXml.c_str());
  if (domain_ < 0) fail("cannot configure DDS domain " + std::to_string(id), domain_);
  participant_ = dds_create_participant(id, nullptr, nullptr);
  if (participant_ < 0) {
    // The destructor does not run when the constructor throws, so the domain is deleted here.
    dds_delete(domain_);
    fail("cannot join DDS domain " + std::to_string(id), participant_);
  }
  qos_ = dds_create_qos();
  // A reliable write may block for up to 100 ms; for DdsBridge that is the thread delivering the
  // sample.
  dds_qset_reliability(qos_, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
  dds_qset_durability(qos_, DDS_DURABILITY_VOLATILE);
  dds_qset_history(qos_, DDS_HISTORY_KEEP_LAST, 10);
}

DdsDomain::~DdsDomain() {
  dds_delete_qos(qos_);
  dds_delete(domain_);
}

dds_entity_t DdsDomain::topic(const std::string& name) {
  const std::string dds = ddsTopicName(name);
  if (dds.empty()) throw std::runtime_error("\"" + name + "\" is not a ROS 2 topic name");
  const dds_entity_t t =
      dds_create_topic(participant_, &nav_msgs_msg_dds__Odometry__desc, dds.c_str(), qos_, nullptr);
  if (t < 0) fail("cannot create DDS topic " + dds, t);
  return t;
}

dds_entity_t DdsDomain::writer(const std::string& name) {
  const dds_entity_t w = dds_create_writer(participant_, topic(name), qos_, nullptr);
  if (w < 0) fail("cannot create a DDS writer on " + ddsTopicName(name), w);
  return w;
}

dds_entity_t DdsDomain::reader(const std::string& name) {
  const dds_entity_t r = dds_create_reader(participant_, topic(name), qos_, nullptr);
  if (r < 0) fail("cannot create a DDS reader on " + ddsTopicName(name), r);
  return r;
}

}  // namespace vantrel_dds
