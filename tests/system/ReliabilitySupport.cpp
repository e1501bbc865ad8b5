/*
 * Runs a hub as a separate process and observes it from outside, through /proc and through CORBA
 * calls. Connector requests become profile properties, and samples carry their sequence number in
 * x, so that a receiver can tell exactly which ones arrived. The recording sink and the cycle
 * probe are servants in the test's own ORB; each shares a mutex-guarded State with its owner by
 * shared_ptr, so a call still running when the owner goes away keeps valid data. A hub is ended
 * through stop() or terminate(), which also check its exit code.
 */
#include "system/ReliabilitySupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "middleware/base/NVUtil.h"
#include "middleware/connector/ConnectorProperties.h"
#include "support/OrbEnvironment.h"
#include "support/RemoteComponent.h"
#include "support/WaitFor.h"

namespace vantrel_test {

using namespace std::chrono_literals;

int envInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The whole text must be a number from 1 to 999999999: "12x", "", "0" and "-3" all give the
  // fallback. On overflow strtol returns its limit, which the range check also rejects.
  return end != text && *end == '\0' && value > 0 && value < 1000000000 ? static_cast<int>(value) : fallback;
}

// ---- /proc -------------------------------------------------------------------------------------

namespace {

// Collects the inode numbers of the sockets that the process holds open; they are the key that
// ties its descriptors to rows of the kernel's TCP tables. Empty when the directory cannot be
// opened, for instance because the process is gone.
std::set<std::string> socketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return inodes;
  while (dirent* entry = ::readdir(d)) {
    char target[256];
    const std::string link = dir + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // Skips "." and "..", which are not links, and descriptors closed since readdir() listed them.
    if (n <= 0) continue;
    // readlink() does not terminate its result, which is why one byte of the buffer was held back.
    target[n] = '\0';
    const std::string text = target;
    // "socket:[12345]" has 14 characters: 8 before the number and one bracket after it, so
    // substr(8, 5) gives "12345".
    if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
  }
  ::closedir(d);
  return inodes;
}

// /proc/net/tcp prints each 32-bit word of an address as the hex of its value in host order.
std::string decodeAddress(const std::string& hex) {
  const auto colon = hex.find(':');
  const std::string address = hex.substr(0, colon);
  // The port is an ordinary hex number and needs no byte swap: 0AFA is 2810.
  const int port = static_cast<int>(std::strtol(hex.substr(colon + 1).c_str(), nullptr, 16));
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.size() == 8) {
    in_addr a{};
    // Storing the parsed value in host order restores the original network-order bytes. On a
    // little-endian machine 0100007F becomes the bytes 7F 00 00 01, which is 127.0.0.1.
    a.s_addr = static_cast<std::uint32_t>(std::strtoul(address.c_str(), nullptr, 16));
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
  }
  in6_addr a{};
  // An IPv6 address is 32 hex digits, converted in four groups of eight because the host order
  // applies within each word, not across the whole address.
  for (int word = 0; word < 4; ++word) {
    const std::uint32_t value = static_cast<std::uint32_t>(
        std::strtoul(address.substr(static_cast<std::size_t>(word) * 8, 8).c_str(), nullptr, 16));
    std::memcpy(&a.s6_addr[word * 4], &value, 4);
  }
  ::inet_ntop(AF_INET6, &a, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(port);
}

}  // namespace

namespace {

int entriesIn(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  // -1 keeps a directory that cannot be read apart from an empty one.
  if (d == nullptr) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(d);
  return count;
}

}  // namespace

int openFdCount(pid_t pid) { return entriesIn("/proc/" + std::to_string(pid) + "/fd"); }

int threadCount(pid_t pid) { return entriesIn("/proc/" + std::to_string(pid) + "/task"); }

// Resident memory from the second field of statm, which counts pages: 2500 pages of 4096 bytes are
// 2500 * 4 = 10000 KiB. Returns -1 when the file cannot be read.
long residentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  long size = 0;
  long resident = 0;
  if (!(in >> size >> resident)) return -1;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

namespace {

// The local address of every TCP socket of the process in `state` (as /proc/net/tcp writes it).
std::vector<std::string> tcpSocketsIn(pid_t pid, const char* wanted) {
  // The tables under /proc/<pid>/net cover the process's whole network namespace, other processes'
  // sockets included; the inodes pick out its own.
  const std::set<std::string> inodes = socketInodes(pid);
  std::vector<std::string> found;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // The fields are split at white space. Each of the queue and timer pairs is joined by a
      // colon and reads as one field, which makes the inode the tenth.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == wanted && inodes.count(inode) != 0) found.push_back(decodeAddress(local));
    }
  }
  return found;
}

}  // namespace

// 0A is the kernel's code for LISTEN. IPv4 sockets come before IPv6 ones in the result, which
// matters to a caller that compares the whole vector.
std::vector<std::string> listeningAddresses(pid_t pid) { return tcpSocketsIn(pid, "0A"); }

// 08 is CLOSE_WAIT: the peer has closed its side, but this process has not yet closed its own.
int halfClosedConnections(pid_t pid) { return static_cast<int>(tcpSocketsIn(pid, "08").size()); }

// ---- samples -----------------------------------------------------------------------------------

RTC::TimedOdometry odometry(std::int64_t sequence) {
  RTC::TimedOdometry s{};
  // The sequence number also serves as a time in milliseconds: 2345 gives sec 2 and nsec
  // 345000000.
  s.tm.sec = static_cast<CORBA::ULong>(sequence / 1000);
  s.tm.nsec = static_cast<CORBA::ULong>(sequence % 1000) * 1000000u;
  // SinkServant::put() reads the sequence number back from x. A double holds whole numbers exactly
  // up to 2^53, so nothing is lost on the way.
  s.x = static_cast<double>(sequence);
  s.y = -static_cast<double>(sequence);
  s.theta = 0.25;
  return s;
}

CORBA::Any anyOf(const RTC::TimedOdometry& sample) {
  CORBA::Any any;
  any <<= sample;
  return any;
}

// ---- connectors --------------------------------------------------------------------------------

namespace {

// Fills in everything but the ports, which the callers set. Name, id and properties are
// overwritten first, so a profile from an earlier connection can be passed again; a null field of
// the request adds no property.
void describeConnector(const ConnectorRequest& request, RTC::ConnectorProfile& profile) {
  profile.name = "reliability";
  profile.connector_id = "";
  profile.properties.length(0);
  if (request.interfaceType != nullptr)
    NVUtil::appendString(profile.properties, "dataport.interface_type", request.interfaceType);
  if (request.dataflow != nullptr)
    NVUtil::appendString(profile.properties, "dataport.dataflow_type", request.dataflow);
  if (request.subscription != nullptr)
    NVUtil::appendString(profile.properties, "dataport.subscription_type", request.subscription);
  if (request.pushRate != nullptr)
    NVUtil::appendString(profile.properties, "dataport.push_rate", request.pushRate);
  if (request.pushCall != nullptr)
    NVUtil::appendString(profile.properties, RTC::ConnectorProperty::kPushCall, request.pushCall);
}

RTC::ReturnCode_t connectOne(RTC::Port_ptr port, RTC::ConnectorProfile& profile) {
  profile.ports.length(1);
  // The sequence releases its elements, so it gets a reference of its own and the caller keeps the
  // one it passed.
  profile.ports[0] = RTC::Port::_duplicate(port);
  try {
    return port->connect(profile);
  } catch (const CORBA::Exception& e) {
    // Stored under the property that reasonOf() reads, so that a test can print why the call
    // failed even when no answer came back.
    NVUtil::appendString(profile.properties, "connect.reason",
                         (std::string("connect raised ") + e._name()).c_str());
    return RTC::RTC_ERROR;
  }
}

}  // namespace

// Connects the ports to one another with a single call on the first, which receives the whole list
// in the profile. The vector must not be empty, since front() is called on it.
RTC::ReturnCode_t connectPorts(const std::vector<RTC::Port_ptr>& ports, const ConnectorRequest& request,
                               RTC::ConnectorProfile& profile) {
  describeConnector(request, profile);
  profile.ports.length(static_cast<CORBA::ULong>(ports.size()));
  for (CORBA::ULong i = 0; i < ports.size(); ++i) profile.ports[i] = RTC::Port::_duplicate(ports[i]);
  try {
    return ports.front()->connect(profile);
  } catch (const CORBA::Exception& e) {
    NVUtil::appendString(profile.properties, "connect.reason",
                         (std::string("connect raised ") + e._name()).c_str());
    return RTC::RTC_ERROR;
  }
}

// Connects an out-port to a bare InPortAny object, such as a test's servant, that belongs to no
// port: the object's reference travels in the properties and the profile lists the out-port alone.
RTC::ReturnCode_t pushTo(RTC::Port_ptr out, CORBA::Object_ptr inPortAny, const ConnectorRequest& request,
                         RTC::ConnectorProfile& profile) {
  describeConnector(request, profile);
  CORBA::Any ref;
  ref <<= inPortAny;  // copying insertion
  NVUtil::appendAny(profile.properties, "dataport.corba_any.inport_ref", ref);
  return connectOne(out, profile);
}

// The counterpart of pushTo() for pulling: the in-port is given the object from which it fetches
// its data.
RTC::ReturnCode_t pullFrom(RTC::Port_ptr in, CORBA::Object_ptr outPortAny, RTC::ConnectorProfile& profile) {
  ConnectorRequest request;
  request.dataflow = "Pull";
  describeConnector(request, profile);
  CORBA::Any ref;
  ref <<= outPortAny;
  NVUtil::appendAny(profile.properties, "dataport.corba_any.outport_ref", ref);
  return connectOne(in, profile);
}

// Lets a test act as the sender: the in-port is connected with no peer, and the reference to call
// put() on is taken from the properties that connect() hands back in the profile. Nil when the
// connection is refused, the property is missing or it holds no object. The caller owns the
// result.
RTC::InPortAny_ptr openInPort(RTC::Port_ptr in, RTC::ConnectorProfile& profile) {
  ConnectorRequest request;
  request.subscription = "New";
  describeConnector(request, profile);
  if (connectOne(in, profile) != RTC::RTC_OK) return RTC::InPortAny::_nil();
  const CORBA::Long index = NVUtil::find_index(profile.properties, "dataport.corba_any.inport_ref");
  if (index < 0) return RTC::InPortAny::_nil();
  CORBA::Object_var object;
  // Extraction through to_object yields a reference that the receiver must release, which the
  // Object_var does; _narrow() then returns a separate one.
  if (!(profile.properties[static_cast<CORBA::ULong>(index)].value >>= CORBA::Any::to_object(object.out()))) {
    return RTC::InPortAny::_nil();
  }
  return RTC::InPortAny::_narrow(object.in());
}

std::string reasonOf(const RTC::ConnectorProfile& profile) {
  return NVUtil::toString(profile.properties, "connect.reason");
}

// ---- HubProcess --------------------------------------------------------------------------------

long long samplesReceivedBy(RTC::RTObject_ptr component) {
  try {
    RTC::ComponentStats_var stats = component->get_statistics();
    for (CORBA::ULong i = 0; i < stats->ports.length(); ++i) {
      // The first in-port decides; any further ones are not counted.
      if (std::string(stats->ports[i].port_type.in()) == "DataInPort") {
        return static_cast<long long>(stats->ports[i].received);
      }
    }
  } catch (const CORBA::Exception&) {
  }
  // Reached both when there is no in-port and when the call failed, so a poller sees a component
  // that cannot answer as one that has received nothing yet.
  return -1;
}

// Sends samples one at a time until the sink's own counter reaches atLeast, waiting up to 200 ms
// after each: 50 tries wait about 10 s at most. Sending again matters because early samples may be
// lost while a connection is being set up. The sequence is the caller's, so numbers go on rising
// from call to call.
bool feedUntilReceived(RTC::InPortAny_ptr source, RTC::RTObject_ptr sink, long long atLeast, int tries,
                       std::int64_t& sequence) {
  for (int i = 0; i < tries; ++i) {
    source->put(anyOf(odometry(++sequence)));
    if (waitFor([&] { return samplesReceivedBy(sink) >= atLeast; }, std::chrono::milliseconds(200)))
      return true;
  }
  return false;
}

HubProcess::HubProcess(std::vector<std::string> sets) : port_(freeLoopbackPort()) {
  std::vector<std::string> args = {"--set", "orb.endpoint=giop:tcp:127.0.0.1:" + std::to_string(port_)};
  for (auto& set : sets) {
    args.push_back("--set");
    args.push_back(std::move(set));
  }
  process_ = std::make_unique<Process>(VANTREL_PATH, args);
  // The process has to be running before its component can be looked up, and the process is passed
  // along with the 20 s limit.
  component_ = waitForComponent(port_, "Vantrel0", *process_, 20s);
}

HubProcess::~HubProcess() { component_ = RTC::RTObject::_nil(); }

RTC::Port_ptr HubProcess::portNamed(const std::string& name) const { return findPort(component_.in(), name); }

void HubProcess::setBranchNum(int n) {
  component_->set_configuration("BranchNum", std::to_string(n).c_str());
}

void HubProcess::stop() {
  if (!ready()) return;
  try {
    // exit() is oneway: lost without a word on a connection that the hub has just closed as idle.
    // A two-way call first makes sure that the connection is fresh; on a connection closed that
    // way the first call fails once (omniORB does not retry it), the next opens a new one.
    try {
      component_->get_state();
    } catch (const CORBA::COMM_FAILURE&) {
      component_->get_state();
    }
    component_->exit();
  } catch (const CORBA::Exception& e) {
    // The failure is recorded without leaving the function, so the process is still awaited and
    // its stderr reported below.
    ADD_FAILURE() << "exit() raised " << e._name();
  }
  component_ = RTC::RTObject::_nil();
  expectEnded("exit()");
}

// Ends the hub by signal, without any CORBA call. The exit code must still be 0, so the hub has to
// handle SIGTERM and shut down in order; dying from the signal fails the test.
void HubProcess::terminate() {
  if (!ready()) return;
  component_ = RTC::RTObject::_nil();
  if (!process_->signal(SIGTERM)) {
    ADD_FAILURE() << "SIGTERM could not be sent; stderr:\n" << process_->err();
    return;
  }
  expectEnded("SIGTERM");
}

void HubProcess::expectEnded(const char* after) {
  if (!process_->wait(30s)) {
    ADD_FAILURE() << "the hub did not end after " << after << "; stderr:\n" << process_->err();
    // There is no exit code to check while the process is still running.
    return;
  }
  EXPECT_EQ(process_->exitCode(), 0) << "after " << after << ": signal " << process_->termSignal()
                                     << "; stderr:\n"
                                     << process_->err();
}

// ---- RecordingSink -----------------------------------------------------------------------------

struct RecordingSink::State {
  mutable std::mutex mutex;  // guards everything below
  mutable std::condition_variable changed;
  SinkMode mode = SinkMode::Record;
  std::vector<std::int64_t> received;
  // Counts each put() on entry, so it also includes calls that slept, threw or carried another
  // type, and can exceed received.size().
  std::size_t calls = 0;
};

namespace {

class SinkServant : public POA_RTC::InPortAny {
 public:
  explicit SinkServant(std::shared_ptr<RecordingSink::State> state) : state_(std::move(state)) {}

  void put(const CORBA::Any& data) override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    ++state_->calls;
    state_->changed.notify_all();
    switch (state_->mode) {
      case SinkMode::Sleep:
        // The wait gives up the mutex, so other calls and setMode() can proceed meanwhile. The
        // call ends when the mode changes or after 30 s, and its sample is not recorded in either
        // case.
        state_->changed.wait_for(lock, 30s, [this] { return state_->mode != SinkMode::Sleep; });
        return;
      case SinkMode::ThrowCorba:
        throw CORBA::INTERNAL();
      case SinkMode::ThrowOther:
        // Not a CORBA exception, unlike the case above: the ORB has to turn it into a system
        // exception for the caller.
        throw std::runtime_error("the sink's put failed");
      case SinkMode::Record:
        break;
    }
    const RTC::TimedOdometry* sample = nullptr;
    // The Any keeps ownership of the extracted sample, so it is neither deleted nor kept beyond
    // this call. Data of another type is counted in calls but not recorded.
    if (data >>= sample) {
      state_->received.push_back(static_cast<std::int64_t>(sample->x));
      state_->changed.notify_all();
    }
  }

 private:
  std::shared_ptr<RecordingSink::State> state_;
};

// Activates a servant in the test ORB's root POA and hands it over: the POA frees it once it is
// deactivated and its last call has ended.
CORBA::Object_ptr activate(PortableServer::ServantBase* servant, PortableServer::ObjectId_var& id) {
  PortableServer::POA_ptr poa = OrbEnvironment::rootPoa();
  id = poa->activate_object(servant);
  CORBA::Object_ptr ref = poa->id_to_reference(id.in());
  // Gives up the reference from `new`; the POA took its own in activate_object(), so it now
  // decides when the servant is freed.
  servant->_remove_ref();
  return ref;
}

// Called from destructors, which an exception must not leave, so a POA that refuses or is already
// gone is ignored.
void deactivate(const PortableServer::ObjectId_var& id) {
  try {
    OrbEnvironment::rootPoa()->deactivate_object(id.in());
  } catch (const CORBA::Exception&) {
  }
}

}  // namespace

RecordingSink::RecordingSink() : state_(std::make_shared<State>()) {
  ref_ = activate(new SinkServant(state_), id_);
}

// A call may still be running when this returns; its servant holds the State until it ends.
RecordingSink::~RecordingSink() {
  setMode(SinkMode::Record);  // releases sleeping calls
  deactivate(id_);
}

void RecordingSink::setMode(SinkMode mode) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->mode = mode;
  state_->changed.notify_all();
}

// True at once if the sample has already arrived, since the condition is tested before waiting.
// The search starts at the back, where a recent sample is found soonest.
bool RecordingSink::waitFor(std::int64_t sequence, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    return std::find(state_->received.rbegin(), state_->received.rend(), sequence) != state_->received.rend();
  });
}

bool RecordingSink::waitForCount(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->received.size() >= n; });
}

std::vector<std::int64_t> RecordingSink::received() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->received;
}

std::size_t RecordingSink::calls() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->calls;
}

// ---- CycleProbe --------------------------------------------------------------------------------

struct CycleProbe::State {
  using Clock = std::chrono::steady_clock;
  mutable std::mutex mutex;  // guards everything below
  mutable std::condition_variable ticked;
  // Starts at construction, so the time before the first get() counts as a pause unless mark()
  // resets it.
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  std::uint64_t ticks = 0;
};

namespace {

class ProbeServant : public POA_RTC::OutPortAny {
 public:
  explicit ProbeServant(std::shared_ptr<CycleProbe::State> state) : state_(std::move(state)) {}

  CORBA::Any* get() override {
    // Taken before the lock, so that waiting for the mutex does not lengthen the measured pause.
    const auto now = CycleProbe::State::Clock::now();
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      // Calls at 0, 10 and 250 ms leave 240 ms here.
      state_->longest = std::max(state_->longest, now - state_->last);
      state_->last = now;
      ++state_->ticks;
    }
    state_->ticked.notify_all();
    // The ORB frees the returned Any. It is empty because the probe measures when it is asked, not
    // what it delivers.
    return new CORBA::Any;
  }

 private:
  std::shared_ptr<CycleProbe::State> state_;
};

}  // namespace

CycleProbe::CycleProbe() : state_(std::make_shared<State>()) {
  ref_ = activate(new ProbeServant(state_), id_);
}

CycleProbe::~CycleProbe() { deactivate(id_); }

// Starts a new measurement, which keeps pauses from start-up or an earlier phase out of the
// result.
void CycleProbe::mark() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->last = State::Clock::now();
  state_->longest = {};
  state_->ticks = 0;
}

std::uint64_t CycleProbe::ticks() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->ticks;
}

std::chrono::milliseconds CycleProbe::longestPause() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Includes the pause still under way: with a longest gap of 20 ms and the last call 500 ms ago,
  // the result is 500 ms. Otherwise a cycle that stopped altogether would go unnoticed.
  const auto longest = std::max(state_->longest, State::Clock::now() - state_->last);
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

// Counts from the last mark(), not from the start of the probe.
bool CycleProbe::waitForTicks(std::uint64_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->ticked.wait_for(lock, timeout, [&] { return state_->ticks >= n; });
}

// ---- checks ------------------------------------------------------------------------------------

::testing::AssertionResult isContiguous(const std::vector<std::int64_t>& sequence, std::int64_t first,
                                        std::int64_t last) {
  // The value due at the current position. For 5 to 8, the samples 5, 6, 8 fail at position 2,
  // where 7 is due; a duplicate or a swapped pair fails the same way.
  std::int64_t expected = first;
  for (std::size_t i = 0; i < sequence.size(); ++i, ++expected) {
    if (sequence[i] != expected) {
      return ::testing::AssertionFailure() << "at position " << i << " got " << sequence[i] << ", expected "
                                           << expected << " (" << sequence.size() << " samples)";
    }
  }
  // Catches a sequence that is correct but too short or too long: 5, 6, 7 leaves expected at 8
  // where 9 is needed, reported as ended at 7. An empty sequence passes only if last is first - 1.
  if (expected != last + 1) {
    return ::testing::AssertionFailure() << "ended at " << expected - 1 << ", expected " << last;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vantrel_test
