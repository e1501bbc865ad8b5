// mwctl dashboard in a real browser (headless Chromium) against a running source -> vantrel -> 4
// sinks: the page's graph shows the hub and the four sinks, every connector's chart and the
// odometry path have points, a screenshot is saved, and page loads do not grow the dashboard's
// memory beyond a bound (its history, path and event clients are bounded by construction).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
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
  EXPECT_TRUE(browser.screenshot(url, dir + "/dashboard.png")) << dir;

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

}  // namespace
}  // namespace vantrel_test
