#pragma once

#include <dds/dds.h>

#include <string>

namespace vantrel_dds {

// A DDS domain joined as a ROS 2 node on Cyclone DDS joins it: one participant, topics
// "rt/NAME" of nav_msgs::msg::dds_::Odometry_, endpoints with ROS 2's default QoS (reliable,
// volatile, keep last 10).
//
// The configuration is Cyclone's XML. The default one keeps DDS on this machine: the loopback
// interface only, no multicast, peers found by unicast on 127.0.0.1 (each participant on the first
// free participant index of the domain's port range).
//
// Owns every entity it creates: the destructor deletes the domain and with it the participant,
// topics, readers and writers. Creation failures throw std::runtime_error with a one-line reason.
// Threads: entities are created by one thread; dds_write and dds_take on them are thread-safe.
class DdsDomain {
 public:
  DdsDomain(dds_domainid_t id, const std::string& configXml);
  ~DdsDomain();
  DdsDomain(const DdsDomain&) = delete;
  DdsDomain& operator=(const DdsDomain&) = delete;

  // `topic` is a ROS 2 topic name ("odom", "/robot/odom"); the DDS topic is rt/ followed by it
  // without its leading slash.
  dds_entity_t writer(const std::string& topic);
  dds_entity_t reader(const std::string& topic);

  dds_domainid_t id() const { return id_; }

 private:
  dds_entity_t topic(const std::string& name);

  dds_domainid_t id_;
  dds_entity_t domain_ = 0;
  dds_entity_t participant_ = 0;
  dds_qos_t* qos_ = nullptr;
};

// The loopback-only configuration (see above).
std::string loopbackConfig();

// "rt/odom" for "odom" or "/odom"; empty when `topic` is not a ROS 2 topic name (tokens of
// letters, digits and '_' not starting with a digit, separated by single slashes).
std::string ddsTopicName(const std::string& topic);

}  // namespace vantrel_dds
