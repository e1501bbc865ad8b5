// mwctl dashboard in a real browser (headless Chromium) against a running source -> vantrel -> 4
// sinks: the page's graph shows the hub and the four sinks, every connector's chart and the
// odometry path have points, a screenshot is saved, and page loads do not grow the dashboard's
// memory beyond a bound (its history, path and event clients are bounded by construction). And the
// dashboard against clients that attack it on loopback: slow or idle connections, request bodies,
// foreign Host names, a second dashboard on its port.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Process.h"
#include "support/RemoteComponent.h"
#include "system/ToolRoad.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

bool runsToZero(const std::string& program, const std::vector<std::string>& args,
                std::string* out = nullptr) {
  Process p(program, args);
  if (!p.wait(60s)) return false;
  if (out != nullptr) *out = p.out();
  return p.exitCode() == 0;
}

long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int count(const std::string& text, const std::regex& pattern) {
  return static_cast<int>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

// Every data-points value the pattern's first group finds.
std::vector<int> points(const std::string& dom, const std::regex& pattern) {
  std::vector<int> values;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), pattern); it != std::sregex_iterator(); ++it) {
    values.push_back(std::stoi((*it)[1].str()));
  }
  return values;
}

class Browser {
 public:
  explicit Browser(const std::string& dir) : dir_(dir) {}
  // The page once it settled: `url` asks it to stop listening after some updates, and the browser's
  // virtual time runs out only while nothing is pending on the network.
  std::string dom(const std::string& url) { return run(url, {"--dump-dom"}); }
  bool screenshot(const std::string& url, const std::string& file) {
    run(url, {"--screenshot=" + file, "--window-size=1280,1150"});
    return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0;
  }

 private:
  std::string run(const std::string& url, std::vector<std::string> extra) {
    const std::string profile = dir_ + "/profile" + std::to_string(runs_++);
    std::filesystem::create_directories(profile);
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--virtual-time-budget=60000"};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    Process chromium(CHROMIUM_PATH, args);
    EXPECT_TRUE(chromium.wait(90s)) << "chromium did not end";
    return chromium.out();
  }
  std::string dir_;
  int runs_ = 0;
};

TEST(ToolsDashboard, ShowsTheGraphChartsAndPathInAHeadlessBrowser) {
  if (std::string(CHROMIUM_PATH).empty() || !std::filesystem::exists(CHROMIUM_PATH)) {
    GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it)";
  }
  ToolRoad road({"--rate", "100"}, 4, {});
  ASSERT_TRUE(road.comeUp());
  const int webPort = freeLoopbackPort();
  const int hubPort = road.hubPort;
  const int sourcePort = road.sourcePort;
  const std::vector<int>& sinkPorts = road.sinkPorts;
  const std::string hubAddress = road.hubAddress();
  const std::string sourceAddress = road.sourceAddress();
  ASSERT_TRUE(runsToZero(MWCTL_PATH, {"activate", hubAddress}));
  ASSERT_TRUE(runsToZero(MWCTL_PATH, {"connect", sourceAddress + ".OdometryOut", hubAddress + ".OdometryIn",
                                      "--subscription", "flush"}));
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> args = {"connect", hubAddress + ".OdometryOut" + std::to_string(i),
                                     hostPort(sinkPorts[i]) + "/OdomSink0.OdometryIn"};
    if (i == 3) args.push_back("--pull");
    ASSERT_TRUE(runsToZero(MWCTL_PATH, args)) << i;
  }
  ASSERT_TRUE(runsToZero(MWCTL_PATH, {"activate", sourceAddress}));

  std::vector<std::string> targets = {"dashboard", "--listen", hostPort(webPort), hostPort(hubPort),
                                      hostPort(sourcePort)};
  for (int port : sinkPorts) targets.push_back(hostPort(port));
  Process dashboard(MWCTL_PATH, targets);
  ASSERT_TRUE(dashboard.waitForOutput("dashboard at http://" + hostPort(webPort) + "/", 30s))
      << dashboard.err();

  const std::string dir = ::testing::TempDir() + "dashboard-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  Browser browser(dir);
  const std::string url = "http://" + hostPort(webPort) + "/?events=4";
  // The first loads come before the dashboard has a minute of history: what grows after them is
  // bounded, not what they built.
  std::string dom = browser.dom(url);
  const long afterFirst = residentKb(dashboard.pid());

  EXPECT_EQ(count(dom, std::regex(R"(class="node active" data-instance="Vantrel0")")), 1) << dom;
  EXPECT_EQ(count(dom, std::regex(R"(class="node active" data-instance="OdomSink0")")), 4) << dom;
  EXPECT_EQ(count(dom, std::regex(R"(class="edge flowing")")), 5) << dom;
  const auto chartPoints =
      points(dom, std::regex(R"re(<canvas class="connector-chart"[^>]*data-points="(\d+)")re"));
  EXPECT_EQ(chartPoints.size(), 5u) << dom;
  for (int n : chartPoints) EXPECT_GT(n, 0) << dom;
  const auto pathPoints = points(dom, std::regex(R"re(id="path"[^>]*data-points="(\d+)")re"));
  ASSERT_EQ(pathPoints.size(), 1u) << dom;
  EXPECT_GT(pathPoints[0], 0) << dom;
  // The path is drawn on axes with numbered ticks.
  const auto pathTicks = points(dom, std::regex(R"re(id="path"[^>]*data-ticks="(\d+)")re"));
  ASSERT_EQ(pathTicks.size(), 1u) << dom;
  EXPECT_GE(pathTicks[0], 4) << dom;
  EXPECT_TRUE(browser.screenshot(url, dir + "/dashboard.png")) << dir;
  std::cout << "dashboard screenshot: " << dir << "/dashboard.png\n";

  for (int i = 0; i < 3; ++i) browser.dom(url);
  const long afterMore = residentKb(dashboard.pid());
  ASSERT_GT(afterFirst, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers' allocators hold freed memory on purpose; their leak check runs at exit.
  EXPECT_LT(afterMore - afterFirst, 16 * 1024) << "kB: " << afterFirst << " -> " << afterMore;
#else
  (void)afterMore;
#endif

  ASSERT_TRUE(dashboard.signal(SIGINT));
  ASSERT_TRUE(dashboard.wait(15s)) << "the dashboard did not stop at SIGINT";
  EXPECT_EQ(dashboard.exitCode(), 0) << dashboard.err();
  EXPECT_TRUE(runsToZero(MWCTL_PATH, {"exit", hubAddress}));
  EXPECT_TRUE(runsToZero(MWCTL_PATH, {"exit", sourceAddress}));
  for (int port : sinkPorts) EXPECT_TRUE(runsToZero(MWCTL_PATH, {"exit", hostPort(port) + "/OdomSink0"}));
}

// A loopback TCP connection that closes itself.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // What arrives until the peer closes, `until` is in it, or `timeout` passes.
  std::string receive(std::chrono::milliseconds timeout, const std::string& until = "") {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && (until.empty() || received_.find(until) == std::string::npos)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{fd_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // True once the peer closed, waiting up to `timeout`.
  bool closedByPeer(std::chrono::milliseconds timeout) {
    receive(timeout, "\x01never");
    return closed_;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// The status of the answer to `request`, or -1 when none came within `timeout`.
int statusOf(const std::string& reply) {
  std::smatch m;
  return std::regex_search(reply, m, std::regex(R"(^HTTP/1\.[01] (\d{3}))")) ? std::stoi(m[1].str()) : -1;
}

int ask(int port, const std::string& request, std::chrono::milliseconds timeout,
        std::string* reply = nullptr) {
  Connection c(port);
  if (!c.connected() || !c.send(request)) return -1;
  const std::string text = c.receive(timeout, "\r\n\r\n");
  if (reply != nullptr) *reply = text;
  return statusOf(text);
}

std::string get(const std::string& path, const std::string& host) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

long procStatusKb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// `zeros` zero bytes, gzip-compressed (about a thousandth of their size).
std::string gzipOfZeros(std::size_t zeros) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string chunk(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (std::size_t left = zeros; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0) {
      const std::size_t n = std::min(left, chunk.size());
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
      z.avail_in = static_cast<uInt>(n);
      left -= n;
    }
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  int r;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    r = deflate(&z, Z_FINISH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (r == Z_OK);
  deflateEnd(&z);
  return out;
}

// One hub for the suite; each test starts its own dashboard on it.
class ToolsDashboardAttack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hubPort_ = freeLoopbackPort();
    hub_ = new Process(VANTREL_PATH, {"--set", "orb.endpoint=giop:tcp:" + hostPort(hubPort_)});
    RTC::RTObject_var ref = waitForComponent(hubPort_, "Vantrel0", *hub_);
    hubUp_ = !CORBA::is_nil(ref);
  }
  static void TearDownTestSuite() {
    delete hub_;
    hub_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(hubUp_) << hub_->err(); }

  // A dashboard on 127.0.0.1:`port`, up once it said where.
  std::unique_ptr<Process> startDashboard(int port) {
    auto dashboard = std::make_unique<Process>(
        MWCTL_PATH, std::vector<std::string>{"dashboard", "--listen", hostPort(port), hostPort(hubPort_)});
    EXPECT_TRUE(dashboard->waitForOutput("dashboard at http://", 30s)) << dashboard->err();
    return dashboard;
  }

  static int hubPort_;
  static Process* hub_;
  static bool hubUp_;
};
int ToolsDashboardAttack::hubPort_ = 0;
Process* ToolsDashboardAttack::hub_ = nullptr;
bool ToolsDashboardAttack::hubUp_ = false;

// Clients that dribble a header a byte at a time hold no worker for longer than the header may
// take: the page loads while they go on, and each of them is closed.
TEST_F(ToolsDashboardAttack, SlowHeaderClientsNeitherHoldThePageNorStayOpen) {
  const int port = freeLoopbackPort();
  auto dashboard = startDashboard(port);
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("GET / HTTP/1.1\r\nHost: " + hostPort(port) + "\r\nX-Slow: ");
  }
  std::atomic<bool> stop{false};
  std::thread dribble([&] {
    for (int tick = 0; tick < 100 && !stop; ++tick) {  // at most 30 s
      for (auto& c : slow) c->send("a");
      std::this_thread::sleep_for(300ms);
    }
  });
  std::string page;
  EXPECT_EQ(ask(port, get("/", hostPort(port)), 8s, &page), 200) << page;
  int open = 0;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  for (auto& c : slow) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    open += c->closedByPeer(std::max(left, 1ms)) ? 0 : 1;
  }
  EXPECT_EQ(open, 0) << "slow clients the dashboard kept open";
  stop = true;
  dribble.join();
  EXPECT_TRUE(dashboard->running()) << dashboard->err();
}

// A flood of connections that send nothing: beyond the workers and the connections allowed to wait
// for one, each new connection is closed at once, so the flood holds a bounded number of
// descriptors in the dashboard.
TEST_F(ToolsDashboardAttack, AFloodOfSilentConnectionsIsShedBeyondItsBound) {
  const int port = freeLoopbackPort();
  auto dashboard = startDashboard(port);
  std::vector<std::unique_ptr<Connection>> flood;
  for (int i = 0; i < 400; ++i) {
    flood.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(flood.back()->connected()) << i;
  }
  // 32 workers and 256 waiting: the last 112 are shed, without a byte read. Without the bound they
  // wait behind the others, whose workers each wait 5 s for a request line, for some 40 s.
  int shed = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (std::size_t i = flood.size() - 100; i < flood.size(); ++i) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    shed += flood[i]->closedByPeer(std::max(left, 1ms)) ? 1 : 0;
  }
  EXPECT_GE(shed, 90) << "of the last 100 connections, only " << shed << " were closed";
  EXPECT_TRUE(dashboard->running()) << dashboard->err();
}

// Connections left idle after a keep-alive request give their worker up to the next client.
TEST_F(ToolsDashboardAttack, IdleKeepAliveConnectionsLeaveRequestsServed) {
  const int port = freeLoopbackPort();
  auto dashboard = startDashboard(port);
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(idle.back()->connected()) << i;
    idle.back()->send("GET /state HTTP/1.1\r\nHost: " + hostPort(port) + "\r\n\r\n");
  }
  for (int i = 0; i < 5; ++i) {
    std::string reply;
    EXPECT_EQ(ask(port, get("/state", hostPort(port)), 8s, &reply), 200) << i << ": " << reply;
  }
  EXPECT_TRUE(dashboard->running()) << dashboard->err();
}

// What the dashboard answers, and that a compressed body is refused before it is inflated.
TEST_F(ToolsDashboardAttack, ServesOnlyBodilessGetsForItsOwnHost) {
  const int port = freeLoopbackPort();
  auto dashboard = startDashboard(port);
  const std::string self = hostPort(port);
  const std::string bomb = gzipOfZeros(std::size_t{256} << 20);
  const std::string gzipHeaders =
      "Host: " + self + "\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
      "\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"its address", get("/state", self), 200},
      {"localhost", get("/state", "localhost:" + std::to_string(port)), 200},
      {"a rebound name", get("/state", "attacker.example:" + std::to_string(port)), 421},
      {"a rebound name without port", get("/state", "attacker.example"), 421},
      {"another port", get("/state", "127.0.0.1:1"), 421},
      {"no Host", "GET /state HTTP/1.0\r\n\r\n", 421},
      {"two Hosts", "GET /state HTTP/1.1\r\nHost: " + self + "\r\nHost: attacker.example\r\n\r\n", 421},
      {"a gzip POST", "POST / HTTP/1.1\r\n" + gzipHeaders + bomb, 405},
      {"a GET with a gzip body", "GET /state HTTP/1.1\r\n" + gzipHeaders + bomb, 413},
      {"a GET with a chunked body",
       "GET /state HTTP/1.1\r\nHost: " + self +
           "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       413},
  };
  const long peakBefore = procStatusKb(dashboard->pid(), "VmHWM");
  for (const auto& c : cases) {
    std::string reply;
    EXPECT_EQ(ask(port, c.request, 10s, &reply), c.status) << c.what << ": " << reply;
    if (c.status != 200) {
      EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.what << ": " << reply;
      EXPECT_EQ(reply.find("\"data\""), std::string::npos) << c.what;
    }
  }
  const long peakAfter = procStatusKb(dashboard->pid(), "VmHWM");
  EXPECT_TRUE(dashboard->running()) << dashboard->err();
  ASSERT_GT(peakBefore, 0);
  EXPECT_LT(peakAfter - peakBefore, 64 * 1024) << "peak kB: " << peakBefore << " -> " << peakAfter;
}

// Two dashboards never share a port: the second says so in one line and ends. And a port the
// system picks is the one printed.
TEST_F(ToolsDashboardAttack, PrintsThePortBoundAndRefusesASecondDashboardOnIt) {
  auto first = startDashboard(0);
  std::smatch m;
  const std::string out = first->out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(dashboard at http://127\.0\.0\.1:(\d+)/)"))) << out;
  const int port = std::stoi(m[1].str());
  ASSERT_NE(port, 0) << out;
  EXPECT_EQ(ask(port, get("/state", hostPort(port)), 8s), 200);

  Process second(MWCTL_PATH, {"dashboard", "--listen", hostPort(port), hostPort(hubPort_)});
  ASSERT_TRUE(second.wait(30s)) << "a second dashboard on " << port << " runs: " << second.out();
  EXPECT_NE(second.exitCode(), 0);
  EXPECT_EQ(count(second.err(), std::regex("\n")), 1) << second.err();
  EXPECT_NE(second.err().find("cannot listen on " + hostPort(port)), std::string::npos) << second.err();
  EXPECT_NE(second.err().find("--listen"), std::string::npos) << second.err();
}

}  // namespace
}  // namespace vantrel_test
