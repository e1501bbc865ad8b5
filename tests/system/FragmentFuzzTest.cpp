// Fragmented, pipelined and damaged requests straight to the hub's listening endpoints. The frames
// are built from one valid `put` of a sample into the hub's in-port: split into fragments (in
// order, interleaved with other requests, never finished, or with their end announced but never
// sent), several requests sent back to back without reading a reply, and the same frames with
// flipped bits, cut short, with wrong size fields, another message type or a wrong byte order.
// Each connection sends a few frames and is closed at once. They go to every kind of endpoint a
// process of ours listens on: plain TCP (GIOP 1.0), and the TCP endpoint and Unix-domain socket
// of a process with orb.local_socket (GIOP 1.2). The hub must survive all of it, keep serving a
// correct peer, neither hold on to descriptors nor grow without bound, and end with status 0 at
// SIGTERM (the address-sanitized hub also reports leaks when it ends). Random choices come from
// the seeds below (VANTREL_FUZZ_SEED adds one), printed on failure; VANTREL_FUZZ_FRAMES sets the
// frames per seed for a longer run.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <omniORB4/CORBA.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>
#include <tuple>

#include "support/LoopbackRelay.h"
#include "system/GiopFrames.h"
#include "system/RawConnection.h"
#include "system/ReliabilitySupport.h"
#include "system/ServedHubFixture.h"
#include "system/SocketDir.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kRequest = kGiopRequest;
constexpr std::uint8_t kFragment = kGiopFragment;
constexpr std::uint8_t kMoreFragments = kGiopMoreFragments;

std::string requestIdOctets(std::uint32_t id) {
  std::string octets(4, '\0');
  putULong(octets, 0, id);
  return octets;
}

std::string fragmentPrefix(const Wire& w, std::uint32_t id) {
  return w.minor >= 2 ? requestIdOctets(id) : "";
}

// One request split into fragments at random places that keep the body's alignment (every
// fragment but the last carries a multiple of eight octets of the message).
std::vector<Frame> fragmented(const Wire& w, std::uint32_t id, std::mt19937& rng) {
  const std::string request = withId(w, id);
  std::vector<Frame> frames;
  // The first frame ends on an 8-octet boundary of the message: 12 + first = 0 mod 8.
  std::size_t first = 4 + 8 * (rng() % (request.size() / 8 + 1));
  if (first >= request.size()) first = request.size();
  frames.push_back(
      frameOf(w.minor, kRequest, first < request.size() ? kMoreFragments : 0, request.substr(0, first)));
  std::size_t at = first;
  while (at < request.size()) {
    std::size_t piece = 8 * (1 + rng() % 8);
    if (rng() % 8 == 0) piece = 0;  // an empty fragment is allowed too
    piece = std::min(piece, request.size() - at);
    const bool last = at + piece == request.size();
    frames.push_back(frameOf(w.minor, kFragment, last ? 0 : kMoreFragments,
                             fragmentPrefix(w, id) + request.substr(at, piece)));
    at += piece;
  }
  return frames;
}

// ---- damage done to a frame ------------------------------------------------------------------

void flipBits(Frame& f, std::mt19937& rng) {
  const int flips = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < flips; ++i) f[rng() % f.size()] ^= static_cast<char>(1u << (rng() % 8));
}
void truncate(Frame& f, std::mt19937& rng) { f.resize(rng() % f.size()); }
void wrongSize(Frame& f, std::mt19937& rng) {
  static const std::uint32_t sizes[] = {0, 1, 4, 7, 15, 16, 0x7fffffff, 0xffffffff};
  const std::uint32_t size =
      rng() % 2 ? sizes[rng() % 8] : static_cast<std::uint32_t>(f.size() - 12 + rng() % 64 - 32);
  putULong(f, 8, size);
}
void otherByteOrder(Frame& f, std::mt19937&) { f[6] ^= 0x1; }
void toggleMoreFragments(Frame& f, std::mt19937&) { f[6] ^= kMoreFragments; }
void otherVersion(Frame& f, std::mt19937& rng) { f[5] = static_cast<char>(rng() % 4); }
// Any GIOP message type, CancelRequest, LocateRequest and CloseConnection among them.
void otherType(Frame& f, std::mt19937& rng) {
  if (f.size() > 7) f[7] = static_cast<char>(rng() % 8);
}

using Damage = void (*)(Frame&, std::mt19937&);
const Damage kDamage[] = {flipBits,     truncate, wrongSize, otherByteOrder, toggleMoreFragments,
                          otherVersion, otherType};

// ---- what one connection sends -----------------------------------------------------------------

struct StreamKind {
  const char* name;
  // The frames of one connection; `ids` hands out request ids that this connection has not used.
  std::vector<Frame> (*frames)(const Wire& w, std::uint32_t& ids, std::mt19937& rng);
  bool wholeValidPuts;  // then the served ones reach the sink
};

void PrintTo(const StreamKind& k, std::ostream* os) { *os << k.name; }

std::vector<Frame> validFragmented(const Wire& w, std::uint32_t& ids, std::mt19937& rng) {
  std::vector<Frame> out;
  for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
    const auto frames = fragmented(w, ids++, rng);
    out.insert(out.end(), frames.begin(), frames.end());
  }
  return out;
}

std::vector<Frame> pipelinedWhole(const Wire& w, std::uint32_t& ids, std::mt19937& rng) {
  std::vector<Frame> out;
  for (int n = 2 + static_cast<int>(rng() % 6); n > 0; --n) {
    out.push_back(frameOf(w.minor, kRequest, 0, withId(w, ids++)));
  }
  return out;
}

// Fragments of several requests mixed, each request's own in order.
std::vector<Frame> interleaved(const Wire& w, std::uint32_t& ids, std::mt19937& rng) {
  std::vector<std::vector<Frame>> requests;
  for (int n = 2 + static_cast<int>(rng() % 4); n > 0; --n) requests.push_back(fragmented(w, ids++, rng));
  std::vector<std::size_t> next(requests.size(), 0);
  std::vector<Frame> out;
  for (std::size_t left = requests.size(); left > 0;) {
    const std::size_t r = rng() % requests.size();
    if (next[r] == requests[r].size()) continue;
    out.push_back(requests[r][next[r]++]);
    if (next[r] == requests[r].size()) --left;
  }
  return out;
}

// Requests whose last fragment never comes, each under a new id, then the connection closes.
std::vector<Frame> unfinished(const Wire& w, std::uint32_t& ids, std::mt19937& rng) {
  std::vector<Frame> out;
  for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) {
    auto frames = fragmented(w, ids++, rng);
    if (frames.size() > 1)
      frames.pop_back();
    else
      frames[0][6] |= kMoreFragments;
    out.insert(out.end(), frames.begin(), frames.end());
  }
  return out;
}

// Valid fragmented puts, then one whose first message holds all its arguments but announces a
// fragment to follow, and the connection closes before that comes: a client that fragments its
// requests, stopped before its last, empty, fragment.
std::vector<Frame> unended(const Wire& w, std::uint32_t& ids, std::mt19937& rng) {
  auto out = validFragmented(w, ids, rng);
  out.push_back(frameOf(w.minor, kRequest, kMoreFragments, withId(w, ids++)));
  return out;
}

// Fragments for a request that was never started, or for one already complete.
std::vector<Frame> strayFragments(const Wire& w, std::uint32_t& ids, std::mt19937& rng) {
  auto frames = fragmented(w, ids++, rng);
  std::vector<Frame> out;
  if (rng() % 2) {
    out.assign(frames.begin() + 1, frames.end());
  } else {
    out = frames;
    if (frames.size() > 1) out.push_back(frames.back());
  }
  if (out.empty()) out.push_back(frameOf(w.minor, kFragment, 0, fragmentPrefix(w, ids++)));
  return out;
}

// Any of the above, with one or more frames damaged.
std::vector<Frame> damaged(const Wire& w, std::uint32_t& ids, std::mt19937& rng) {
  static const decltype(&interleaved) sources[] = {validFragmented, pipelinedWhole, interleaved, unfinished};
  auto out = sources[rng() % 4](w, ids, rng);
  for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
    Frame& f = out[rng() % out.size()];
    if (!f.empty()) kDamage[rng() % (sizeof kDamage / sizeof kDamage[0])](f, rng);
  }
  return out;
}

std::vector<Frame> mixed(const Wire& w, std::uint32_t& ids, std::mt19937& rng) {
  static const decltype(&interleaved) kinds[] = {validFragmented, pipelinedWhole, interleaved, unfinished,
                                                 unended,         strayFragments, damaged};
  std::vector<Frame> out;
  for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
    const auto more = kinds[rng() % (sizeof kinds / sizeof kinds[0])](w, ids, rng);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

const StreamKind kStreams[] = {
    {"ValidFragmentedPuts", validFragmented, false},
    {"PipelinedPuts", pipelinedWhole, true},
    {"InterleavedFragments", interleaved, false},
    {"UnfinishedFragments", unfinished, false},
    {"UnendedFragments", unended, false},
    {"StrayFragments", strayFragments, false},
    {"DamagedFrames", damaged, false},
    {"Mixed", mixed, false},
};

// Every kind of endpoint a process of ours listens on. A plain TCP endpoint speaks GIOP 1.0 and closes
// a connection at its first fragment; with orb.local_socket the process speaks 1.2 on its TCP
// endpoint and on its Unix-domain socket, and there the ORB's own fragment handling is all there is.
struct Road {
  const char* name;
  bool localSocket;  // the hub runs with orb.local_socket
  bool viaSocket;    // the frames go to its Unix-domain socket instead of its TCP port
};

void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }

const Road kPlainTcp{"PlainTcp", false, false};
const Road kLocalSocketTcp{"LocalSocketTcp", true, false};
const Road kUnixSocket{"UnixSocket", true, true};

// The hub of a test on one road, attacked below its ORB. Base as for ServedHubFixture.
template <class Base = ::testing::Test>
class RawGiopOnRoad : public ServedHubFixture<Base> {
 protected:
  RawGiopOnRoad() {
    this->sequenceBase = 1000000;  // apart from the fuzzed puts' own sample 1
    this->terminateAtEnd = true;
  }

  void startOn(const Road& road) {
    if (kAddressSanitized) {
      // The hub inherits this; the test process read its own options at start.
      ::setenv("LSAN_OPTIONS", "suppressions=" FRAGMENT_FUZZ_LSAN_SUPP, 1);
    }
    ASSERT_NO_FATAL_FAILURE(this->startHub(road.localSocket ? socketDir.sets() : std::vector<std::string>{}));
    target = RawAddress::tcp(this->hub->port());
    if (road.viaSocket) {
      const auto sockets = socketDir.sockets();
      ASSERT_EQ(sockets.size(), 1u) << "the hub's socket in " << socketDir.path();
      target = RawAddress::unixSocket(sockets.front());
    }
  }

  // Fuzzed puts of connections already closed may still be on their way and overwrite a sample
  // before the hub's cycle takes it (the in-port keeps the newest), so a lost one is put again
  // under a new number, a bounded number of times.
  void expectServing() { ServedHubFixture<Base>::expectServing(50, 200ms); }

  SocketDir socketDir;  // for a hub with orb.local_socket; removed once TearDown has ended the hub
  RawAddress target;    // where the frames go
};

// What a connection sends, in which GIOP minor version, to which endpoint.
using FuzzCase = std::tuple<StreamKind, int, Road>;

class FragmentedGiop : public RawGiopOnRoad<::testing::TestWithParam<FuzzCase>> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startOn(std::get<2>(GetParam()))); }
};

std::vector<unsigned> seeds() {
  std::vector<unsigned> s = {20261222u, 7u, 4099u};
  const int extra = envInt("VANTREL_FUZZ_SEED", 0);
  if (extra > 0) s.push_back(static_cast<unsigned>(extra));
  return s;
}

TEST_P(FragmentedGiop, AreSurvivedWithoutLeaks) {
  const StreamKind& kind = std::get<0>(GetParam());
  const Wire wire = putRequest(static_cast<std::uint8_t>(std::get<1>(GetParam())),
                               endpointOf(source.in()).objectKey, anyOf(odometry(1)));
  // Frames per seed: enough to have crashed and grown the hub before, few enough for a lean CI.
  const int framesPerSeed = envInt("VANTREL_FUZZ_FRAMES", scaled(1200, 250));
  // Memory is compared with what the hub holds after the first seed: by then the allocator has
  // made the arenas that the ORB's worker threads use. It keeps what a burst of connections took
  // (more on a loaded machine, where more of them are open at once), so the bound here is only for
  // a runaway such as the unbounded fragment queue (over 150 MB); the sanitized builds' leak check
  // is what sees a small leak.
  long kibAfterFirstSeed = -1;
  for (unsigned seed : seeds()) {
    if (kibAfterFirstSeed < 0 && seed != seeds().front()) kibAfterFirstSeed = residentKiB(hub->pid());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uint32_t ids = 1;
    int connections = 0;
    for (int frames = 0; frames < framesPerSeed;) {
      const auto stream = kind.frames(wire, ids, rng);
      frames += static_cast<int>(stream.size());
      sendAndClose(target, stream);
      if (++connections % 40 == 0) {
        ASSERT_NO_FATAL_FAILURE(expectServing()) << "after " << frames << " frames";
      }
    }
    ASSERT_NO_FATAL_FAILURE(expectServing());
  }

  // Descriptors come back once the hub has seen every close; it may still be working through some.
  expectFdsSettle();
  // Every version the endpoint speaks is served: its well-formed requests really were put.
  if (kind.wholeValidPuts && (wire.minor == 0 || std::get<2>(GetParam()).localSocket)) {
    const auto received = sink.received();
    EXPECT_NE(std::find(received.begin(), received.end(), 1), received.end()) << "no fuzzed put arrived";
  }
  if (!kSanitized) {
    EXPECT_LT(residentKiB(hub->pid()) - kibAfterFirstSeed, 128 * 1024)
        << "the hub's memory ran away with the fragments";
  }
}

// One whole, well-framed put whose sample's type claims more struct members than the message
// holds. The stock omniORB 4.2.5 crashes on it in any GIOP version: unmarshalling the type code
// throws before its member array exists, and the clean-up then walks that array (SIGSEGV in
// TypeCode_struct::~TypeCode_struct). No setting keeps it away; the fuzz above meets it after a
// few thousand damaged frames per seed. scripts/bootstrap installs omniORB with our fix
// (scripts/omniorb/typecode-member-count.patch); on the stock library this test fails.
class MalformedTypeCode : public RawGiopOnRoad<> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startOn(kPlainTcp)); }
};

TEST_F(MalformedTypeCode, APutWhoseTypeClaimsTooManyMembersIsRefused) {
  const Wire wire = putRequest(0, endpointOf(source.in()).objectKey, anyOf(odometry(1)));
  std::string request = withId(wire, 1);
  const std::string name("TimedOdometry", sizeof "TimedOdometry");  // the struct's name, with NUL
  const auto at = request.find(name);
  ASSERT_NE(at, std::string::npos);
  std::size_t count = at + name.size();
  while (count < at + name.size() + 4 && request.compare(count, 4, std::string("\x04\0\0\0", 4)) != 0)
    ++count;
  ASSERT_LT(count, at + name.size() + 4) << "no member count after the struct's name";
  putULong(request, count, 0x7ffffff0u);
  sendAndClose(target, {frameOf(0, kRequest, 0, request)});
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

// Every stream in every version on plain TCP, where only 1.0 is served; on the endpoints of
// GIOP 1.2 the versions with fragments (the 1.2 streams' damage sends 1.0 and 1.1 messages there
// too), the Unix-domain socket, the same code on another transport, in 1.2 alone.
std::vector<FuzzCase> fuzzCases() {
  std::vector<FuzzCase> cases;
  for (const StreamKind& kind : kStreams) {
    for (int minor : {0, 1, 2}) cases.emplace_back(kind, minor, kPlainTcp);
    for (int minor : {1, 2}) cases.emplace_back(kind, minor, kLocalSocketTcp);
    cases.emplace_back(kind, 2, kUnixSocket);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, FragmentedGiop, ::testing::ValuesIn(fuzzCases()), [](const auto& info) {
  return std::string(std::get<0>(info.param).name) + "Giop1" + std::to_string(std::get<1>(info.param)) +
         "On" + std::get<2>(info.param).name;
});

// Many more fragmented puts than a fuzz row sends, on the endpoints that take fragments: valid
// ones, and ones that announce a fragment to follow after all their arguments, whose connection
// closes before it comes. The stock ORB kept the server stream of each of the latter, with what
// it had read of the request, for as long as the hub ran (in giopStrand::acquireServer): RSS grew
// with every such request. These carry a service context of 16 KiB, which the stream keeps, so
// that a few hundred of them show. The bound leaves room for the allocator's arenas, which the
// ORB's threads make; the sanitized builds' leak check at the hub's end sees a small leak.
class FragmentedPutMemory : public RawGiopOnRoad<::testing::TestWithParam<Road>> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startOn(GetParam())); }

  void sendConnections(int connections, std::uint32_t& ids, std::mt19937& rng) {
    const Wire valid = putRequest(2, endpointOf(source.in()).objectKey, anyOf(odometry(1)));
    const Wire carrying = putRequest(2, endpointOf(source.in()).objectKey, anyOf(odometry(1)), 16 * 1024);
    for (int c = 1; c <= connections; ++c) {
      if (c % 2 == 0) {
        sendAndClose(target, validFragmented(valid, ids, rng));
      } else {
        sendAndClose(target, {frameOf(2, kRequest, kMoreFragments, withId(carrying, ids++))});
      }
      if (c % 200 == 0) {
        ASSERT_NO_FATAL_FAILURE(expectServing()) << "after " << c << " connections";
      }
    }
    ASSERT_NO_FATAL_FAILURE(expectServing());
  }
};

TEST_P(FragmentedPutMemory, StaysBoundedOverManyFragmentedPuts) {
  std::mt19937 rng(20261231u);
  std::uint32_t ids = 1;
  const int connections = envInt("VANTREL_FUZZ_CONNECTIONS", scaled(2000, 400));
  // The first part makes the arenas of the ORB's threads; only the rest is measured.
  ASSERT_NO_FATAL_FAILURE(sendConnections(connections / 4, ids, rng));
  const long before = residentKiB(hub->pid());
  ASSERT_NO_FATAL_FAILURE(sendConnections(connections, ids, rng));
  expectFdsSettle();
  if (!kSanitized) {
    const long grown = residentKiB(hub->pid()) - before;
    EXPECT_LT(grown, 8 * 1024) << "the hub's memory grew by " << grown << " KiB over " << connections
                               << " connections";
  }
}

INSTANTIATE_TEST_SUITE_P(Giop12, FragmentedPutMemory, ::testing::Values(kLocalSocketTcp, kUnixSocket),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel_test
