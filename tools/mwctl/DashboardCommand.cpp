// dashboard: a page in the browser with the live graph of the components and connectors, a chart
// per connector over the last minute and the odometry path a port sees. Served by a small HTTP
// server of our own thread; updates go to the page as Server-Sent Events, once per second. Reads
// counters and a port tap only, so watching takes no sample from anyone.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "middleware/base/Mutex.h"
#include "middleware/component/RTObject.h"
#include "tools/client/Address.h"
#include "tools/client/PortViews.h"
#include "tools/client/SignalWaker.h"
#include "tools/mwctl/Context.h"
#include "tools/mwctl/DashboardHttp.h"
#include "tools/mwctl/DashboardPage.h"
#include "tools/mwctl/JsonText.h"
#include "tools/mwctl/PortWatch.h"
#include "tools/mwctl/TargetWatch.h"
#include "tools/mwctl/TopView.h"

namespace vantrel::tools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHistoryPoints = 60;  // one per second: the last minute
constexpr std::size_t kPathPoints = 1000;   // the newest samples of the watched port
constexpr int kMaxEventClients = 4;         // each holds one of the server's threads

// Filled while the command line is parsed, read only by runDashboard. An empty path and a duration
// of 0 mean "not given".
struct DashboardOptions {
  std::vector<std::string> targets;
  std::vector<std::string> types;
  std::string listen = "127.0.0.1:8080";
  std::string path;  // COMP.PORT whose odometry is drawn; default: the hub's OdometryIn
  double duration = 0;
};

// chart.js as Debian ships it, copied beside mwctl at build time; the system's copy otherwise.
std::string loadChartJs() {
  std::vector<std::string> places;
  char self[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. On
  // failure n is -1 and only the system's copy is tried.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<std::size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    places.push_back(dir + "/dashboard/chart.min.js");
    places.push_back(dir + "/../share/vantrel/dashboard/chart.min.js");
  }
  places.push_back("/usr/share/javascript/chart.js/chart.min.js");
  for (const auto& place : places) {
    std::ifstream in(place, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Empty stands for "not found": the /chart.js route then answers with a script comment, and the
  // page works without charts.
  return "";
}

// The newest document and its number; the sampler (main thread) publishes, the server's threads
// wait for a newer one. `mutex_` guards all three fields and is held for no call.
class Latest {
 public:
  // Replaces the document whole; the version grows even when the text is the same. Signalling
  // after the lock is released spares a woken thread from blocking on it again.
  void publish(std::string doc) {
    {
      RTC::MutexLock lock(mutex_);
      doc_ = std::move(doc);
      ++version_;
    }
    changed_.signalAll();
  }
  // Final: closed_ is never reset, so a waiting next() returns false at once and later calls do
  // not wait.
  void close() {
    {
      RTC::MutexLock lock(mutex_);
      closed_ = true;
    }
    changed_.signalAll();
  }
  // A document newer than `seen`, waiting up to `timeout`; false when closed. `doc` empty: none yet.
  bool next(std::uint64_t& seen, std::string& doc, std::chrono::milliseconds timeout) {
    // One fixed deadline for the whole wait, so that a wakeup without news does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    RTC::MutexLock lock(mutex_);
    while (!closed_ && version_ == seen && changed_.waitUntil(deadline)) {
    }
    // Closing wins over a newer document, so a stream may end without the last one.
    if (closed_) return false;
    // Checked again after the wait, since the loop also ends at the deadline. Versions in between
    // are skipped: with seen 3 and version 6, the caller gets document 6 and seen becomes 6.
    if (version_ != seen) {
      seen = version_;
      doc = doc_;
    } else {
      doc.clear();
    }
    return true;
  }
  std::string current() {
    RTC::MutexLock lock(mutex_);
    return doc_;
  }

 private:
  RTC::Mutex mutex_;
  RTC::CondVar changed_{mutex_};
  std::string doc_ VANTREL_GUARDED_BY(mutex_) = "{}";
  std::uint64_t version_ VANTREL_GUARDED_BY(mutex_) = 0;
  bool closed_ VANTREL_GUARDED_BY(mutex_) = false;
};

// The HTTP server and its listening thread. Owner: runDashboard; stop() ends every event stream
// (through Latest::close) and the server, then joins.
class DashboardServer {
 public:
  // The handlers run on the server's threads. They share chartJs_, which is const, clients_, which
  // is atomic, and latest_, which locks itself.
  DashboardServer(Latest& latest, std::string chartJs) : latest_(latest), chartJs_(std::move(chartJs)) {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kDashboardPage, "text/html; charset=utf-8");
    });
    server_.Get("/chart.js", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(chartJs_.empty() ? "/* chart.js not found: install libjs-chart.js */" : chartJs_,
                      "application/javascript");
    });
    server_.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(latest_.current(), "application/json");
    });
    server_.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
      // Counting before checking keeps two simultaneous requests from both taking the last place.
      // fetch_add returns the old value: with 4 streams open the fifth gets 4, takes its count
      // back and is refused.
      if (clients_.fetch_add(1) >= kMaxEventClients) {
        clients_.fetch_sub(1);
        res.status = 503;
        res.set_content("too many open dashboards", "text/plain");
        return;
      }
      res.set_header("Cache-Control", "no-cache");
      // One number per stream, shared because the provider runs after this handler has returned.
      auto seen = std::make_shared<std::uint64_t>(0);
      // httplib calls the provider again and again while the stream is open, and the last lambda
      // when it ends, which frees the client's place.
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, seen](std::size_t, httplib::DataSink& sink) {
            std::string doc;
            if (!latest_.next(*seen, doc, std::chrono::milliseconds(1000))) {
              sink.done();
              return false;
            }
            // A line starting with a colon is ignored by EventSource, but writing it reveals a
            // client that has gone. One "data: " line is enough because dump() without indent
            // yields no line breaks; the blank line ends the event.
            const std::string event = doc.empty() ? std::string(": keep-alive\n\n") : "data: " + doc + "\n\n";
            return sink.write(event.data(), event.size());
          },
          [this](bool) { clients_.fetch_sub(1); });
    });
  }
  // Covers the exits by exception too: destroying a thread that is still joinable would terminate
  // the program.
  ~DashboardServer() { stop(); }
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // Binds now, so that a port in use is reported before anything is served; returns the page's URL
  // with the port bound.
  std::string start(const std::string& host, int port, const std::string& listen) {
    if (server_.bind(host, port) < 0) {
      throw ToolError("cannot listen on " + listen +
                      ": the port is in use (another dashboard?) or not this machine's address; choose "
                      "another with --listen HOST:PORT");
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return server_.url();
  }
  void stop() {
    latest_.close();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  Latest& latest_;
  const std::string chartJs_;
  std::atomic<int> clients_{0};
  BoundedHttpServer server_;
  std::thread thread_;
};

// The page places nodes by this label and finds a connector's ends by the same text, so it must be
// unique and match the names in the rows. Needs every listed instance counted in `instances`,
// since at() throws otherwise.
std::string labelOf(const Component& c, const std::map<std::string, int>& instances) {
  return instances.at(c.instance) > 1 ? c.display : c.instance;
}

int runDashboard(Context& ctx, const DashboardOptions& options) {
  const auto colon = options.listen.rfind(':');
  int port = -1;
  try {
    port = colon == std::string::npos ? -1 : std::stoi(options.listen.substr(colon + 1));
  } catch (const std::exception&) {
  }
  if (port < 0 || port > 65535) throw ToolError("--listen \"" + options.listen + "\" is not HOST:PORT");
  std::string host = options.listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  if (!isLoopbackName(host)) {
    std::cerr << "mwctl: warning: the dashboard listens on " << options.listen
              << ", reachable from other machines: anyone who can reach it sees the system\n";
  }

  TargetWatch targets(ctx.resolver(), options.targets, options.types);
  targets.refresh();
  if (targets.components().empty()) {
    throw ToolError(targets.missing().empty() ? std::string("no components found")
                                              : targets.missing().front().second);
  }
  std::map<std::string, int> instances;
  std::string pathPort = options.path;
  // What depends on the components found: the labels, and the path port when none was given.
  auto adopt = [&] {
    instances.clear();
    for (const auto& c : targets.components()) ++instances[c.instance];
    if (!options.path.empty() || !pathPort.empty()) return;
    for (const auto& c : targets.components()) {
      if (c.instance.rfind("Vantrel", 0) == 0) {
        pathPort = c.display + ".OdometryIn";
        break;
      }
    }
  };
  adopt();

  Latest latest;
  DashboardServer server(latest, loadChartJs());
  const std::string url = server.start(host, port, options.listen);
  std::cout << "dashboard at " << url << " (Ctrl-C stops)" << std::endl;

  ConnectorEnds ends = findEnds(ctx.resolver(), targets.components());
  auto readRound = [&] { return readTopRound(ctx, targets); };

  std::map<std::string, std::deque<std::array<double, 3>>> history;  // by "from -> to"
  std::deque<std::array<double, 3>> path;
  std::unique_ptr<PortWatch> watch;
  std::string pathWhy;
  const auto start = Clock::now();
  SignalWaker waker;
  TopRound earlier = readRound();
  auto next = Clock::now() + std::chrono::seconds(1);
  const auto end = options.duration > 0 ? start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(options.duration))
                                        : Clock::time_point::max();
  while (!waker.interrupted() && Clock::now() < end) {
    // The path: drained every round, without waiting, so the tap's queue never fills.
    if (!pathPort.empty()) {
      try {
        if (!watch) watch = std::make_unique<PortWatch>(ctx, pathPort);
        for (const auto& s : watch->poll(4096, 0)) {
          if (!s.decoded) continue;
          path.push_back({s.sample.x, s.sample.y, s.sample.theta});
          if (path.size() > kPathPoints) path.pop_front();
        }
        pathWhy.clear();
      } catch (const ToolError& e) {
        watch.reset();  // tried again next round
        pathWhy = e.what();
      }
    }
    const auto now = Clock::now();
    if (now < next) {
      waker.wait(std::min(
          std::chrono::milliseconds(100),
          std::chrono::duration_cast<std::chrono::milliseconds>(next - now) + std::chrono::milliseconds(1)));
      continue;
    }
    next += std::chrono::seconds(1);
    if (next < Clock::now()) next = Clock::now() + std::chrono::seconds(1);

    if (targets.refresh()) adopt();
    TopRound later = readRound();
    if (hasNewConnector(later, ends)) ends = findEnds(ctx.resolver(), targets.components());
    const auto rows = topRows(earlier, later, ends);
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    nlohmann::json doc = topJson(rows, later, 1.0);
    nlohmann::json components = nlohmann::json::array();
    for (const auto& c : targets.components()) {
      std::string state = "UNREACHABLE";
      try {
        state = RTC::toString(remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_state(); }));
      } catch (const ToolError&) {
      }
      components.push_back({{"address", c.display},
                            {"instance", c.instance},
                            {"label", labelOf(c, instances)},
                            {"state", state}});
    }
    // A target not found yet is a box of its own, so the page shows what is missing.
    for (const auto& [target, reason] : targets.missing()) {
      components.push_back(
          {{"address", target}, {"instance", target}, {"label", target}, {"state", "UNREACHABLE"}});
    }
    doc["components"] = components;
    std::set<std::string> present;
    for (const auto& r : rows) {
      const std::string key = r.from + " -> " + r.to;
      present.insert(key);
      auto& points = history[key];
      points.push_back({t, r.sentPerS, r.calls > 0 ? r.p99Us : 0});
      if (points.size() > kHistoryPoints) points.pop_front();
    }
    for (auto it = history.begin(); it != history.end();)
      it = present.count(it->first) ? std::next(it) : history.erase(it);
    nlohmann::json historyDoc = nlohmann::json::object();
    for (const auto& [key, points] : history) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& p : points) list.push_back({p[0], p[1], p[2]});
      historyDoc[key] = list;
    }
    doc["history"] = historyDoc;
    nlohmann::json points = nlohmann::json::array();
    for (const auto& p : path) points.push_back({p[0], p[1], p[2]});
    doc["path"] = {{"port", pathPort}, {"points", points}, {"why", pathWhy}};
    latest.publish(jsonText(doc));
    earlier = std::move(later);
  }
  server.stop();
  return 0;
}

}  // namespace

void addDashboardCommand(CLI::App& app, Action& action) {
  // Shared, because CLI11 keeps references to these fields and parses after this function has
  // returned; the lambdas keep them alive.
  auto dashboard = std::make_shared<DashboardOptions>();
  CLI::App* cmd = app.add_subcommand(
      "dashboard", "a live page in the browser: graph, charts per connector, odometry path");
  cmd->add_option("targets", dashboard->targets, "processes (HOST:PORT) or components (HOST:PORT/NAME)")
      ->required()
      ->type_name("ADDRESS...");
  cmd->add_option("--listen", dashboard->listen,
                  "where the page is served (loopback unless you choose otherwise)")
      ->capture_default_str()
      ->type_name("HOST:PORT");
  cmd->add_option("--path", dashboard->path,
                  "the port whose odometry is drawn (default: the hub's OdometryIn)")
      ->type_name("COMP.PORT");
  cmd->add_option("--type", dashboard->types, "also look for components of this type at each HOST:PORT");
  // The check refuses 0, which leaves 0 free to mean "no limit".
  cmd->add_option("--duration", dashboard->duration, "stop after this many seconds (default: at Ctrl-C)")
      ->check(CLI::PositiveNumber)
      ->type_name("S");
  cmd->footer(
      "Open http://HOST:PORT/ in a browser. Once per second the page gets the components (colour: state),\n"
      "the connectors (colour: health; label: rate and call p99 as mwctl top shows them), a chart per\n"
      "connector of the last minute and the newest 1000 samples of the path port, read through its tap.\n"
      "Nothing is fetched from the network: chart.js comes from the Debian package, served by mwctl.");
  // Only stores the work; it runs later, when the caller invokes the action with a Context.
  cmd->callback(
      [dashboard, &action] { action = [dashboard](Context& ctx) { return runDashboard(ctx, *dashboard); }; });
}

}  // namespace vantrel::tools
