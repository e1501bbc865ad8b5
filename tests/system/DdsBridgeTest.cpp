// vantrel-dds-bridge against a DDS peer of the test's own, built from ROS 2's message definitions:
// samples go from that peer through the bridge into a hub and back out to the peer with their
// values, the bridge configured in a system file like any process; and the RTPS discovery on
// loopback, read by tshark, announces what a ROS 2 node on Cyclone DDS announces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dds/dds.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Ros2Odometry.h"
#include "support/Process.h"
#include "support/WaitFor.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;
using Odometry = nav_msgs_msg_dds__Odometry_;

// The sanitizers slow every process down several times.
constexpr auto kReady = 60s;

// Domain d uses the UDP ports 7400 + 250 d ... + 249: 102 ... 229 keeps them above the range the
// tests' port picker hands out and below 65536. Each test runs in its own process, and the two
// tests use different topics, so two that meet in one domain do not mix their samples.
dds_domainid_t testDomain() { return static_cast<dds_domainid_t>(102 + ::getpid() % 128); }

const char* const kLoopback =
    "<CycloneDDS><Domain id=\"any\">"
    "<General><Interfaces><NetworkInterface address=\"127.0.0.1\"/></Interfaces>"
    "<AllowMulticast>false</AllowMulticast></General>"
    "<Discovery><ParticipantIndex>auto</ParticipantIndex><MaxAutoParticipantIndex>20</"
    "MaxAutoParticipantIndex>"
    "<Peers><Peer address=\"127.0.0.1\"/></Peers></Discovery>"
    "</Domain></CycloneDDS>";

// A DDS participant of the test's own, with ROS 2's default QoS on its endpoints.
class Peer {
 public:
  explicit Peer(dds_domainid_t domain) {
    domain_ = dds_create_domain(domain, kLoopback);
    participant_ = dds_create_participant(domain, nullptr, nullptr);
    qos_ = dds_create_qos();
    dds_qset_reliability(qos_, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_durability(qos_, DDS_DURABILITY_VOLATILE);
    dds_qset_history(qos_, DDS_HISTORY_KEEP_LAST, 10);
  }
  ~Peer() {
    dds_delete_qos(qos_);
    dds_delete(domain_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool ok() const { return domain_ > 0 && participant_ > 0; }
  dds_entity_t participant() const { return participant_; }
  dds_entity_t writer(const std::string& topic) {
    return dds_create_writer(participant_, this->topic(topic), qos_, nullptr);
  }
  dds_entity_t reader(const std::string& topic) {
    return dds_create_reader(participant_, this->topic(topic), qos_, nullptr);
  }

 private:
  dds_entity_t topic(const std::string& name) {
    return dds_create_topic(participant_, &nav_msgs_msg_dds__Odometry__desc, name.c_str(), qos_, nullptr);
  }
  dds_entity_t domain_ = 0, participant_ = 0;
  dds_qos_t* qos_ = nullptr;
};

// Waits (bounded) for the next message on `reader`.
bool takeOne(dds_entity_t reader, Odometry& out, std::string& frameId, std::string& childFrameId,
             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const dds_entity_t waitset = dds_create_waitset(dds_get_participant(reader));
  const dds_entity_t readable = dds_create_readcondition(reader, DDS_ANY_STATE);
  dds_waitset_attach(waitset, readable, 0);
  bool got = false;
  while (!got && std::chrono::steady_clock::now() < deadline) {
    void* samples[1] = {nullptr};
    dds_sample_info_t info;
    if (dds_take(reader, samples, &info, 1, 1) == 1) {
      if (info.valid_data) {
        out = *static_cast<Odometry*>(samples[0]);
        frameId = out.header.frame_id;
        childFrameId = out.child_frame_id;
        out.header.frame_id = nullptr;  // the strings were the loan's
        out.child_frame_id = nullptr;
        got = true;
      }
      dds_return_loan(reader, samples, 1);
      continue;
    }
    dds_waitset_wait(waitset, nullptr, 0, DDS_MSECS(100));
  }
  dds_delete(readable);
  dds_delete(waitset);
  return got;
}

bool matched(dds_entity_t writer, dds_entity_t reader, std::chrono::milliseconds timeout) {
  return waitFor(
      [&] {
        dds_publication_matched_status_t p{};
        dds_subscription_matched_status_t s{};
        return dds_get_publication_matched_status(writer, &p) == DDS_RETCODE_OK && p.current_count >= 1 &&
               dds_get_subscription_matched_status(reader, &s) == DDS_RETCODE_OK && s.current_count >= 1;
      },
      timeout, 10ms);
}

class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/vantrel-dds-bridge-test-XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
  }
  ~ScratchDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

std::string run(const std::string& program, const std::vector<std::string>& args, int& status) {
  Process p(program, args);
  if (!p.wait(kReady)) {
    status = -1;
    return p.out() + p.err();
  }
  status = p.exitCode();
  return status == 0 ? p.out() : p.err();
}

const nlohmann::json* findPort(const nlohmann::json& stats, const std::string& name) {
  for (const auto& port : stats["ports"]) {
    if (port["name"] == name) return &port;
  }
  return nullptr;
}

TEST(DdsBridge, SamplesGoFromDdsThroughTheHubBackToDdsWithTheirValues) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const int hubPort = freeLoopbackPort(), bridgePort = freeLoopbackPort();
  const dds_domainid_t domain = testDomain();
  const std::string file = dir.path() + "/system.yaml";
  std::ofstream(file)
      << "processes:\n"
         "  - name: hub\n"
         "    program: vantrel\n"
         "    endpoint: "
      << hostPort(hubPort)
      << "\n"
         "    components: [{name: Vantrel0, configuration: {BranchNum: \"1\"}}]\n"
         "  - name: bridge\n"
         "    program: vantrel-dds-bridge\n"
         "    endpoint: "
      << hostPort(bridgePort)
      << "\n"
         "    args: [--domain, \""
      << domain
      << "\", --publish, /vantrel/odom, --subscribe, robot/odom,\n"
         "           --frame-id, map, --child-frame-id, base_footprint]\n"
         "    components: [{name: DdsBridge0, after: [hub/Vantrel0]}]\n"
         "connections:\n"
         "  - {from: bridge/DdsBridge0.OdometryOut, to: hub/Vantrel0.OdometryIn, subscription: flush}\n"
         "  - {from: hub/Vantrel0.OdometryOut0, to: bridge/DdsBridge0.OdometryIn, subscription: flush}\n";
  Process launcher(VANTREL_LAUNCH_PATH, {file});
  Peer peer(domain);
  ASSERT_TRUE(peer.ok());
  const dds_entity_t writer = peer.writer("rt/robot/odom");
  const dds_entity_t reader = peer.reader("rt/vantrel/odom");
  ASSERT_GT(writer, 0);
  ASSERT_GT(reader, 0);
  ASSERT_TRUE(launcher.waitForOutput("Ctrl-C stops the system", kReady)) << launcher.out() << launcher.err();
  ASSERT_TRUE(matched(writer, reader, kReady)) << "the bridge's reader and writer were not discovered";

  const double pi = std::acos(-1.0);
  const std::vector<double> headings = {0.0, pi / 2, -pi / 2, pi, 0.1, -2.5, 3.0, -0.001};
  // One at a time, each back before the next: the hub forwards the newest sample of each cycle.
  for (std::size_t i = 0; i <= headings.size(); ++i) {
    const bool last = i == headings.size();
    Odometry sent{};
    sent.header.stamp.sec = 1700000000 + static_cast<std::int32_t>(i);
    sent.header.stamp.nanosec = 1000U * static_cast<std::uint32_t>(i) + 7;
    sent.header.frame_id = const_cast<char*>("odom");
    sent.child_frame_id = const_cast<char*>("base_link");
    sent.pose.pose.position.x = static_cast<double>(i);
    sent.pose.pose.position.y = 0.5 * static_cast<double>(i) - 1;
    const double theta = last ? 0.0 : headings[i];
    sent.pose.pose.orientation.z = std::sin(theta / 2);
    sent.pose.pose.orientation.w = std::cos(theta / 2);
    if (last) {
      // A stamp RTC::Time cannot hold is refused by the bridge; the valid one after it is the
      // next to come back (the topic is reliable and ordered).
      Odometry negative = sent;
      negative.header.stamp.sec = -1;
      negative.pose.pose.position.x = -1;
      ASSERT_EQ(dds_write(writer, &negative), DDS_RETCODE_OK);
    }
    ASSERT_EQ(dds_write(writer, &sent), DDS_RETCODE_OK);

    SCOPED_TRACE("sample " + std::to_string(i));
    Odometry back{};
    std::string frameId, childFrameId;
    ASSERT_TRUE(takeOne(reader, back, frameId, childFrameId, kReady)) << launcher.err();
    EXPECT_EQ(back.header.stamp.sec, sent.header.stamp.sec);
    EXPECT_EQ(back.header.stamp.nanosec, sent.header.stamp.nanosec);
    EXPECT_EQ(frameId, "map");
    EXPECT_EQ(childFrameId, "base_footprint");
    EXPECT_EQ(back.pose.pose.position.x, sent.pose.pose.position.x);
    EXPECT_EQ(back.pose.pose.position.y, sent.pose.pose.position.y);
    EXPECT_EQ(back.pose.pose.position.z, 0.0);
    EXPECT_EQ(back.pose.pose.orientation.x, 0.0);
    EXPECT_EQ(back.pose.pose.orientation.y, 0.0);
    EXPECT_NEAR(back.pose.pose.orientation.z, sent.pose.pose.orientation.z, 1e-12);
    EXPECT_NEAR(back.pose.pose.orientation.w, sent.pose.pose.orientation.w, 1e-12);
    for (const double c : back.pose.covariance) EXPECT_EQ(c, 0.0);
    for (const double c : back.twist.covariance) EXPECT_EQ(c, 0.0);
    EXPECT_EQ(back.twist.twist.linear.x, 0.0);
    EXPECT_EQ(back.twist.twist.angular.z, 0.0);
  }

  // The bridge's ports count what crossed them, as any component's do.
  const std::uint64_t crossed = headings.size() + 1;
  int status = 0;
  const std::string text =
      run(MWCTL_PATH, {"--json", "stats", hostPort(bridgePort) + "/DdsBridge0", "--once"}, status);
  ASSERT_EQ(status, 0) << text;
  const auto stats = nlohmann::json::parse(text);
  const auto* in = findPort(stats, "DdsBridge0.OdometryIn");
  const auto* out = findPort(stats, "DdsBridge0.OdometryOut");
  ASSERT_TRUE(in != nullptr && out != nullptr) << text;
  EXPECT_EQ((*in)["received"], crossed) << text;
  ASSERT_EQ((*out)["connectors"].size(), 1U) << text;
  EXPECT_EQ((*out)["connectors"][0]["written"], crossed) << "the refused message is not written; " << text;

  ASSERT_TRUE(launcher.signal(SIGINT));
  ASSERT_TRUE(launcher.wait(kReady));
  EXPECT_EQ(launcher.exitCode(), 0) << launcher.err();
  EXPECT_NE(launcher.out().find("DdsBridge0 published " + std::to_string(crossed) + ", delivered " +
                                std::to_string(crossed) + ", refused 1"),
            std::string::npos)
      << launcher.out();
}

// Topic and type names and the QoS of an endpoint, as its discovery data carries them (empty: the
// parameter is absent, which means its RTPS default).
struct Announcement {
  std::string topic, type, reliability, durability, history, depth;
};

std::string field(const nlohmann::json& list, const char* parameter, const char* name) {
  if (!list.contains(parameter)) return "";
  const auto& p = list[parameter];
  return p.contains(name) && p[name].is_string() ? p[name].get<std::string>() : "";
}

// Every parameter list that names a topic, wherever tshark's packet tree holds it.
void collect(const nlohmann::json& node, std::vector<Announcement>& out) {
  if (node.is_object()) {
    if (node.contains("PID_TOPIC_NAME")) {
      out.push_back({field(node, "PID_TOPIC_NAME", "rtps.param.topicName"),
                     field(node, "PID_TYPE_NAME", "rtps.param.typeName"),
                     field(node, "PID_RELIABILITY", "rtps.reliability_kind"),
                     field(node, "PID_DURABILITY", "rtps.durability"),
                     field(node, "PID_HISTORY", "rtps.history.kind"),
                     field(node, "PID_HISTORY", "rtps.history_depth")});
    }
    for (const auto& [key, child] : node.items()) collect(child, out);
  } else if (node.is_array()) {
    for (const auto& child : node) collect(child, out);
  }
}

// Sends a datagram to `port` on loopback every 50 ms until `capture` shows one (bounded).
bool probeUntilCaptured(Process& capture, int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  const std::string shown = "\"udp.dstport\": \"" + std::to_string(port) + "\"";
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + kReady;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    ::sendto(fd, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    seen = capture.waitForOutput(shown, 50ms);
  }
  ::close(fd);
  return seen;
}

TEST(DdsBridge, ItsDiscoveryOnLoopbackAnnouncesWhatARos2NodeAnnounces) {
  if (::geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
  if (::access(TSHARK_PATH, X_OK) != 0 || ::access(DUMPCAP_PATH, X_OK) != 0) {
    GTEST_SKIP() << "tshark not found (scripts/bootstrap installs it)";
  }
  const dds_domainid_t domain = testDomain();
  const int first = 7400 + 250 * static_cast<int>(domain);
  // Live, as JSON: every discovery message that names a topic, as it passes, and the probes below.
  const int probe = first + 249;  // a port of the domain's range that DDS leaves unused
  Process tshark(TSHARK_PATH, {"-i", "lo", "-l", "-f",
                               "udp portrange " + std::to_string(first) + "-" + std::to_string(first + 249),
                               "-Y", "rtps.param.topicName || udp.dstport == " + std::to_string(probe), "-T",
                               "json", "--no-duplicate-keys"});
  ASSERT_TRUE(tshark.waitForOutput("Capturing on", kReady, true)) << tshark.err();
  // tshark says it is capturing a moment before packets reach it: until a probe shows, the burst of
  // discovery at the bridge's start could pass unseen.
  ASSERT_TRUE(probeUntilCaptured(tshark, probe)) << tshark.err();

  // Then a participant without endpoints of its own, so that every topic on the wire is the
  // bridge's: the bridge sends its endpoints' discovery data to every participant it finds, and
  // the participant learns them from that data. (In this order the bridge does not inherit the
  // participant's sockets.)
  Process bridge(VANTREL_DDS_BRIDGE_PATH,
                 {"--port", std::to_string(freeLoopbackPort()), "--domain", std::to_string(domain),
                  "--publish", "wire/odom", "--subscribe", "wire/cmd_odom"});
  Peer peer(domain);
  ASSERT_TRUE(peer.ok());
  const dds_entity_t publications =
      dds_create_reader(peer.participant(), DDS_BUILTIN_TOPIC_DCPSPUBLICATION, nullptr, nullptr);
  const dds_entity_t subscriptions =
      dds_create_reader(peer.participant(), DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION, nullptr, nullptr);
  std::set<std::string> learnt;
  const bool discovered = waitFor(
      [&] {
        for (const dds_entity_t builtin : {publications, subscriptions}) {
          void* samples[8] = {nullptr};
          dds_sample_info_t infos[8];
          const dds_return_t n = dds_take(builtin, samples, infos, 8, 8);
          for (dds_return_t i = 0; i < n; ++i) {
            const auto* endpoint = static_cast<const dds_builtintopic_endpoint_t*>(samples[i]);
            if (infos[i].valid_data && endpoint->topic_name != nullptr) learnt.insert(endpoint->topic_name);
          }
          if (n > 0) dds_return_loan(builtin, samples, n);
        }
        return learnt.count("rt/wire/odom") == 1 && learnt.count("rt/wire/cmd_odom") == 1;
      },
      kReady, 10ms);
  ASSERT_TRUE(bridge.signal(SIGINT));
  ASSERT_TRUE(bridge.wait(kReady));
  ASSERT_TRUE(discovered) << bridge.err();
  // The participant learnt both endpoints from packets that passed lo; tshark prints them soon.
  EXPECT_TRUE(tshark.waitForOutput("\"rt/wire/odom\"", kReady) &&
              tshark.waitForOutput("\"rt/wire/cmd_odom\"", kReady));
  ASSERT_TRUE(tshark.signal(SIGINT));
  ASSERT_TRUE(tshark.wait(kReady));

  std::vector<Announcement> announced;
  collect(nlohmann::json::parse(tshark.out()), announced);
  struct Row {
    const char* topic;
    bool writer;
  };
  for (const Row& row : {Row{"rt/wire/odom", true}, Row{"rt/wire/cmd_odom", false}}) {
    SCOPED_TRACE(row.topic);
    int found = 0;
    for (const auto& a : announced) {
      if (a.topic != row.topic) continue;
      ++found;
      EXPECT_EQ(a.type, "nav_msgs::msg::dds_::Odometry_");
      // RELIABLE (2); a writer may leave it out, as it is a writer's default.
      EXPECT_TRUE(a.reliability == "0x00000002" || (row.writer && a.reliability.empty())) << a.reliability;
      EXPECT_TRUE(a.durability.empty() || a.durability == "0x00000000") << "VOLATILE: " << a.durability;
      EXPECT_EQ(a.history, "0x00000000") << "KEEP_LAST";
      EXPECT_EQ(a.depth, "10");
    }
    EXPECT_GT(found, 0) << "no discovery data on the wire names " << row.topic;
  }
}

}  // namespace
}  // namespace vantrel_test
