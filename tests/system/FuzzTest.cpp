// Bad input to a running hub: random `any` values put into its in-port, malformed and truncated GIOP
// and random bytes straight to its listening port, connector profiles with missing, mistyped and
// oversized properties, configuration texts for "BranchNum", a flood of taps and of the puts that
// fill them. After each batch the hub still
// forwards a correct sample, and its descriptors have not grown. Random inputs come from a fixed
// seed (VANTREL_FUZZ_SEED overrides it), printed on failure.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "middleware/base/NVUtil.h"
#include "middleware/connector/ConnectorBounds.h"
#include "support/OrbEnvironment.h"
#include "support/WaitFor.h"
#include "system/RawConnection.h"
#include "system/ReliabilitySupport.h"
#include "system/ServedHubFixture.h"
#include "system/ToolProcess.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// The hub's message size limit here: below the test ORB's own (omniORB's 2 MiB default), so that
// this process can send a request that the hub must refuse.
constexpr CORBA::ULong kHubMaxMessage = 1 << 20;
// Given to the hub as `orb.call_timeout_ms` and also the base for the wait in Garbage, which
// allows three times this, 3000 ms, for a close.
constexpr auto kCallTimeout = 1000ms;

// Each test makes its own generator from this seed, so a test run alone draws the same values as
// in a run of the whole suite.
unsigned fuzzSeed() { return static_cast<unsigned>(envInt("VANTREL_FUZZ_SEED", 20240611)); }

class BadInput : public ServedHubFixture<> {
 protected:
  BadInput() { terminateAtEnd = true; }

  void SetUp() override {
    std::vector<std::string> sets = {"orb.max_message_size=" + std::to_string(kHubMaxMessage),
                                     "orb.call_timeout_ms=" + std::to_string(kCallTimeout.count())};
    // A derived fixture's settings go behind the common ones. The virtual call works because SetUp
    // runs on the finished object; from this class's constructor it would not reach the override.
    const auto extra = moreSettings();
    sets.insert(sets.end(), extra.begin(), extra.end());
    ASSERT_NO_FATAL_FAILURE(startHub(sets));
  }

  virtual std::vector<std::string> moreSettings() const { return {}; }
};

// ---- put with random anys ------------------------------------------------------------------------

// Sequence lengths that matter: empty, tiny, around powers of two, and up to the message limits.
std::size_t sequenceLength(std::mt19937& rng, std::size_t elementSize) {
  static const std::size_t edges[] = {0, 1, 2, 7, 8, 9, 255, 256, 257, 4095, 4096, 65535, 65536};
  // 2 MiB in elements: 2097152 octets or 262144 doubles. Type and message headers come on top, so
  // a sequence of exactly this length is already too large to send.
  const std::size_t limitElements = (2u << 20) / elementSize;  // up to the test ORB's own limit
  switch (rng() % 8) {
    case 0:
      return std::uniform_int_distribution<std::size_t>(0, limitElements + 16)(rng);
    case 1:
      return limitElements - rng() % 64;
    case 2:
      // For doubles this is 131072 less 0 to 63 elements, so 1048072 to 1048576 octets of data.
      // The headers come on top, so even a length below the hub's limit can lead to a message
      // above it.
      return kHubMaxMessage / elementSize - rng() % 64;
    default:
      // Five of the eight draws end here, so most sequences are short and the large, slow ones
      // stay a minority.
      return edges[rng() % (sizeof edges / sizeof edges[0])];
  }
}

std::string randomText(std::mt19937& rng, std::size_t n) {
  std::string text(n, 'a');
  // The remainder is 0 to 254, so the byte is 1 to 255. A NUL would cut the text short, because
  // callers hand it on as a C string.
  for (auto& c : text) c = static_cast<char>(1 + rng() % 255);  // any byte but NUL
  return text;
}

// One random value of some type in an any; `nested` limits the depth of anys in anys. `object` is
// some object reference of the test process.
CORBA::Any randomAny(std::mt19937& rng, CORBA::Object_ptr object, int nested = 4) {
  CORBA::Any any;
  // Each of the twenty kinds is equally likely; `default` stands for 19 alone. Adding a kind means
  // raising the 20 as well, and it changes what a given seed produces.
  switch (rng() % 20) {
    case 0:
      break;  // empty
    case 1:
      any <<= static_cast<CORBA::Short>(rng());
      break;
    case 2:
      any <<= static_cast<CORBA::UShort>(rng());
      break;
    case 3:
      any <<= static_cast<CORBA::Long>(rng());
      break;
    case 4:
      // The shift is done before the insertion, as `<<` binds tighter than `<<=`. It moves the 32
      // random bits up by 20, so the value usually needs more than 32 bits.
      any <<= static_cast<CORBA::ULongLong>(rng()) << 20;
      break;
    case 5:
      any <<= static_cast<CORBA::Double>(std::numeric_limits<double>::quiet_NaN());
      break;
    case 6:
      any <<= static_cast<CORBA::Float>(std::uniform_real_distribution<float>(-1e30f, 1e30f)(rng));
      break;
    case 7:
      // Boolean, char and octet go in through the `from_` helpers because their C++ types need not
      // be distinct, so a plain insertion could not tell which IDL type is meant.
      any <<= CORBA::Any::from_boolean(rng() % 2 == 0);
      break;
    case 8:
      any <<= CORBA::Any::from_char(static_cast<char>(rng()));
      break;
    case 9:
      any <<= CORBA::Any::from_octet(static_cast<CORBA::Octet>(rng()));
      break;
    case 10:
      any <<= randomText(rng, rng() % 4096).c_str();
      break;
    case 11:
      any <<= object;
      break;
    case 12: {  // another struct of the same module
      RTC::Time time{static_cast<CORBA::ULong>(rng()), static_cast<CORBA::ULong>(rng())};
      any <<= time;
      break;
    }
    case 13: {  // a struct of another module, with an any inside
      SDOPackage::NameValue nv;
      nv.name = randomText(rng, rng() % 64).c_str();
      // Each level passes on one less, and at 0 the inner value stays empty, which ends the
      // recursion. Starting from 4, at most five anys sit inside one another.
      if (nested > 0) nv.value = randomAny(rng, object, nested - 1);
      any <<= nv;
      break;
    }
    case 14:
      if (nested > 0) any <<= randomAny(rng, object, nested - 1);
      break;
    case 15: {
      CORBA::OctetSeq seq;
      seq.length(static_cast<CORBA::ULong>(sequenceLength(rng, 1)));
      // Setting one octet in 4093 keeps long sequences cheap: 65536 octets take 17 random draws,
      // and even 2 MiB takes only 513.
      for (CORBA::ULong i = 0; i < seq.length(); i += 4093) seq[i] = static_cast<CORBA::Octet>(rng());
      any <<= seq;
      break;
    }
    case 16: {
      CORBA::DoubleSeq seq;
      seq.length(static_cast<CORBA::ULong>(sequenceLength(rng, 8)));
      for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = static_cast<double>(i);
      any <<= seq;
      break;
    }
    case 17: {
      CORBA::AnySeq seq;
      seq.length(static_cast<CORBA::ULong>(rng() % 32));
      for (CORBA::ULong i = 0; i < seq.length(); ++i) {
        if (i % 2 == 0) {
          // Correct samples hidden in a sequence, numbered -1, -3, -5 and so on. The hub must not
          // unpack them: the test filters out only -1, so a forwarded -3 would show up among its
          // own numbers.
          seq[i] <<= odometry(-static_cast<std::int64_t>(i) - 1);
        } else {
          seq[i] <<= static_cast<CORBA::Long>(rng());
        }
      }
      any <<= seq;
      break;
    }
    case 18: {  // the right type with values nobody expects; x stays clear of the test's numbers
      RTC::TimedOdometry odd{};
      odd.tm.sec = 0xffffffffu;
      odd.tm.nsec = 0xffffffffu;
      // -1 is the number by which the test later recognises this sample in the sink and leaves it
      // out, since a well-typed sample may be forwarded despite its odd values.
      odd.x = -1.0;
      odd.y = std::numeric_limits<double>::infinity();
      odd.theta = std::numeric_limits<double>::quiet_NaN();
      any <<= odd;
      break;
    }
    default: {
      // At most 255 texts of at most 127 bytes, about 32 KB of characters, so this kind stays far
      // below both message limits and tests the many small allocations instead.
      CORBA::StringSeq seq;
      seq.length(static_cast<CORBA::ULong>(rng() % 256));
      for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = randomText(rng, rng() % 128).c_str();
      any <<= seq;
      break;
    }
  }
  return any;
}

TEST_F(BadInput, PutOfRandomAnysIsSurvivedAndOversizedOnesAreRefused) {
  const unsigned seed = fuzzSeed();
  SCOPED_TRACE("VANTREL_FUZZ_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  const int rounds = envInt("VANTREL_FUZZ_ROUNDS", scaled(2000, 400));
  int refused = 0;
  for (int round = 0; round < rounds; ++round) {
    CORBA::Any value;
    // Kept apart from the put below: an exception here means that the test could not build its
    // value, which says nothing about the hub, so the test ends at once.
    try {
      value = randomAny(rng, sink.reference());
    } catch (const CORBA::Exception& e) {
      FAIL() << "round " << round << ": making the value raised " << e._name();
    }
    // A put of a type that the port has no use for must still return normally. Only the two size
    // refusals may raise; any other exception is a failure, but the rounds go on.
    try {
      source->put(value);
    } catch (const CORBA::MARSHAL&) {
      ++refused;  // beyond this process's own limit: refused before sending
    } catch (const CORBA::COMM_FAILURE&) {
      ++refused;  // beyond the hub's limit: it closed the connection on it
    } catch (const CORBA::Exception& e) {
      ADD_FAILURE() << "round " << round << ": put raised " << e._name();
    }
    // Checks after rounds 99, 199 and so on, which narrows a crash down to a hundred values
    // without a forwarded sample after every put. The check after the loop covers a round count
    // that is no multiple of 100.
    if (round % 100 == 99) {
      ASSERT_NO_FATAL_FAILURE(expectServing()) << "after round " << round;
    }
  }
  ASSERT_NO_FATAL_FAILURE(expectServing());
  // Guards the test itself: without a single refusal, the lengths drawn never crossed a limit and
  // that path went untested.
  EXPECT_GT(refused, 0) << "no value was large enough to be refused";
  // Everything but our own samples (and the odd ones, numbered -1) was ignored: the sink saw
  // exactly those, in order.
  std::vector<std::int64_t> ours;
  for (std::int64_t x : sink.received()) {
    if (x != -1) ours.push_back(x);
  }
  EXPECT_TRUE(isContiguous(ours, 1, sent));
  expectFdsSettle();
}

TEST_F(BadInput, OneRequestCannotTakeMoreMemoryThanTheMessageLimit) {
  const long before = residentKiB(hub->pid());
  // Just above the hub's limit, many times: each is refused without the hub keeping it.
  CORBA::OctetSeq big;
  // 1049600 octets: above the hub's 1048576 even without headers, yet far enough below this
  // process's 2 MiB that the request really is sent.
  big.length(kHubMaxMessage + 1024);
  CORBA::Any value;
  value <<= big;
  for (int i = 0; i < scaled(40, 10); ++i) {
    // SystemException is the base of both COMM_FAILURE and MARSHAL, so it does not matter which of
    // them the refusal shows up as.
    EXPECT_THROW(source->put(value), CORBA::SystemException) << i;
  }
  ASSERT_NO_FATAL_FAILURE(expectServing());
  if (!kSanitized) {
    // In KiB, so the bound is 16 MiB. Forty requests of about 1 MiB each would add some 40 MiB if
    // the hub kept them.
    EXPECT_LT(residentKiB(hub->pid()) - before, 16 * 1024) << "the hub's memory grew with refused requests";
  }
}

// ---- raw bytes to the listening port ---------------------------------------------------------------

std::string giopHeader(std::uint8_t minor, std::uint8_t type, std::uint32_t size) {
  std::string h = "GIOP";
  h += static_cast<char>(1);
  h += static_cast<char>(minor);
  h += static_cast<char>(1);  // little endian
  h += static_cast<char>(type);
  // Low octet first, to match the byte-order flag: 1000 is 0x3e8 and goes out as e8 03 00 00.
  for (int i = 0; i < 4; ++i) h += static_cast<char>((size >> (8 * i)) & 0xff);
  return h;
}

enum class Expect {
  Closed,  // the hub closes the connection at once
  Any,     // the hub may answer, wait or close; it only has to survive
};

struct GarbageCase {
  const char* name;
  std::string (*bytes)(std::mt19937&);
  Expect expect;
};

void PrintTo(const GarbageCase& c, std::ostream* os) { *os << c.name; }

// Unlike randomText this may contain NULs, so the result must be passed on with its length and not
// as a C string.
std::string randomBytes(std::mt19937& rng, std::size_t n) {
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// In the headers, message type 0 is a request, 3 a locate request and 7 a fragment. Literals that
// contain NULs are given with their length, or they would end at the first one.
const GarbageCase kGarbage[] = {
    {"RandomBytes", [](std::mt19937& rng) { return randomBytes(rng, 1 + rng() % 4096); }, Expect::Any},
    {"RandomAfterMagic", [](std::mt19937& rng) { return "GIOP" + randomBytes(rng, 8 + rng() % 512); },
     Expect::Any},
    {"BadVersion", [](std::mt19937&) { return std::string("GIOP\x09\x09\x01\x00\x00\x00\x00\x00", 12); },
     Expect::Closed},
    {"UnknownMessageType", [](std::mt19937&) { return giopHeader(2, 42, 4) + "abcd"; }, Expect::Closed},
    {"HugeAnnouncedSize", [](std::mt19937&) { return giopHeader(2, 0, 0xfffffff0u); }, Expect::Any},
    {"SizeAboveTheLimit",
     [](std::mt19937& rng) { return giopHeader(2, 0, 2 * kHubMaxMessage) + randomBytes(rng, 8192); },
     Expect::Any},
    {"RequestWithRandomBody", [](std::mt19937& rng) { return giopHeader(2, 0, 256) + randomBytes(rng, 256); },
     Expect::Any},
    {"LocateRequestWithRandomBody",
     [](std::mt19937& rng) { return giopHeader(2, 3, 64) + randomBytes(rng, 64); }, Expect::Any},
    {"FragmentWithoutRequest", [](std::mt19937& rng) { return giopHeader(2, 7, 32) + randomBytes(rng, 32); },
     Expect::Any},
    // The end of the message never comes (see StalledConnections for when the hub gives up).
    {"TruncatedRequest", [](std::mt19937& rng) { return giopHeader(2, 0, 1000) + randomBytes(rng, 10); },
     Expect::Any},
    {"TruncatedHeader", [](std::mt19937&) { return std::string("GIOP\x01\x02", 6); }, Expect::Any},
};

// BadInput is a plain fixture without a parameter; the second base adds GetParam(), which TEST_P
// needs.
class Garbage : public BadInput, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(Garbage, IsSurvivedAndTheConnectionDoesNotLinger) {
  std::mt19937 rng(fuzzSeed());
  const int tries = GetParam().expect == Expect::Closed ? 3 : scaled(12, 4);
  for (int t = 0; t < tries; ++t) {
    RawConnection raw(RawAddress::tcp(hub->port()));
    ASSERT_TRUE(raw.connected());
    raw.send(GetParam().bytes(rng));
    const bool closed = raw.closedWithin(GetParam().expect == Expect::Closed ? kCallTimeout * 3 : 100ms);
    if (GetParam().expect == Expect::Closed) {
      EXPECT_TRUE(closed) << "try " << t << ": the hub kept the connection open";
    }
    ASSERT_NO_FATAL_FAILURE(expectServing()) << "try " << t;
  }
  expectFdsSettle();
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Garbage, ::testing::ValuesIn(kGarbage),
                         [](const auto& info) { return std::string(info.param.name); });

// The hub's orb.idle_connection_timeout_s in the next test: how long it leaves a connection that
// says nothing, or stops half way through a message.
constexpr auto kIdleTimeout = 2s;

// Only this fixture shortens the idle timeout; the settings from BadInput stay in force as well.
class StalledConnections : public BadInput {
 protected:
  std::vector<std::string> moreSettings() const override {
    return {"orb.idle_connection_timeout_s=" + std::to_string(kIdleTimeout.count())};
  }
};

TEST_F(StalledConnections, AreClosedAfterTheIdleTimeoutWhileCorrectPeersAreServed) {
  std::mt19937 rng(fuzzSeed());
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < scaled(200, 50); ++i) {
    stalled.push_back(std::make_unique<RawConnection>(RawAddress::tcp(hub->port())));
    if (i % 2 == 0) {
      stalled.back()->send(giopHeader(2, 0, 1000) + randomBytes(rng, 10));  // a request cut short
    } else {
      stalled.back()->send(std::string("GIOP\x01", 5));  // a header cut short
    }
  }
  // A correct peer keeps calling (so its own connection is never idle) while every stalled one is
  // open, and until the hub has closed them all.
  const auto deadline = std::chrono::steady_clock::now() + kIdleTimeout * 5;
  std::size_t closed = 0;
  while (closed < stalled.size() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_NO_FATAL_FAILURE(expectServing());
    closed = 0;
    for (auto& connection : stalled) closed += connection->closedWithin(1ms) ? 1 : 0;
  }
  EXPECT_EQ(closed, stalled.size()) << "stalled connections the hub kept open";
  stalled.clear();
  expectFdsSettle();
}

// ---- CancelRequest -------------------------------------------------------------------------------

// A GIOP 1.0 CancelRequest for request 5, all sixteen octets of it: no request of that id is in
// progress. The stock omniORB 4.2.5 never finishes reading it: the connection's server thread
// dispatches the same message again for ever, the connection stays open after the peer closed it
// (CLOSE-WAIT), no idle timeout ends it, and the hub crashes at shutdown (SIGSEGV in
// omni::GIOP_S::dispatcher). scripts/omniorb/giop10-cancel.patch makes the ORB ignore it.
const std::string kCancelRequest("GIOP\x01\x00\x01\x02\x04\x00\x00\x00\x05\x00\x00\x00", 16);

struct CancelCase {
  const char* name;
  int connections;
  int perConnection;  // CancelRequests sent on each, in one write
  bool keepOpen;      // the peer does not close: only the hub's idle timeout can
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

const CancelCase kCancels[] = {
    {"ManyOnOneConnection", 1, 2000, false},
    {"OneEachOnManyConnections", 200, 1, false},
    {"ManyOnConnectionsLeftOpen", 20, 100, true},
};

class CancelRequests : public StalledConnections, public ::testing::WithParamInterface<CancelCase> {
 protected:
  void SetUp() override {
    // omniORB keeps a server thread whose connection closed for 10 s in case another comes; the
    // hub started here lets it go after 1 s, so that the thread count comes back soon. The test
    // process read its own ORB settings when it started.
    ::setenv("ORBidleThreadTimeout", "1", 1);
    StalledConnections::SetUp();
    ::unsetenv("ORBidleThreadTimeout");
  }
};

TEST_P(CancelRequests, AreIgnoredAndLeaveNoThreadOrConnectionBehind) {
  const CancelCase& row = GetParam();
  const int threadsAtStart = threadCount(hub->pid());
  std::string frames;
  for (int i = 0; i < scaled(row.perConnection, std::max(row.perConnection / 4, 1)); ++i)
    frames += kCancelRequest;
  std::vector<std::unique_ptr<RawConnection>> open;
  for (int c = 0; c < row.connections; ++c) {
    auto connection = std::make_unique<RawConnection>(RawAddress::tcp(hub->port()));
    ASSERT_TRUE(connection->connected()) << "connection " << c;
    connection->send(frames);
    if (row.keepOpen) open.push_back(std::move(connection));
  }
  // What the hub must come back to; a correct peer keeps calling meanwhile, so that its own
  // connection is never idle and it is served all along.
  std::size_t closed = 0;
  int halfClosed = 0;
  int threads = 0;
  auto settled = [&] {
    closed = 0;
    for (auto& connection : open) closed += connection->closedWithin(1ms) ? 1 : 0;
    halfClosed = halfClosedConnections(hub->pid());
    threads = threadCount(hub->pid());
    return closed == open.size() && halfClosed == 0 && threads <= threadsAtStart;
  };
  const auto deadline = std::chrono::steady_clock::now() + kIdleTimeout * 5 + 10s;
  do {
    ASSERT_NO_FATAL_FAILURE(expectServing());
  } while (!settled() && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(closed, open.size()) << "connections left open that the idle timeout did not close";
  EXPECT_EQ(halfClosed, 0) << "connections that their peer closed, still open in the hub";
  EXPECT_LE(threads, threadsAtStart) << "threads of the hub, " << threadsAtStart << " before";
  open.clear();
  expectFdsSettle();
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CancelRequests, ::testing::ValuesIn(kCancels),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- connector profiles -----------------------------------------------------------------------------

struct ProfileCase {
  const char* name;
  // Fills the profile's properties (the out-port's own reference is added as its only port) from a
  // usable peer and an object of another interface.
  void (*fill)(SDOPackage::NVList& properties, CORBA::Object_ptr sink, CORBA::Object_ptr notAnInPort);
  const char* reason;  // a part of connect.reason; nullptr: the connect is taken
  // Then changes the rest of the profile, if given.
  void (*reshape)(RTC::ConnectorProfile& profile) = nullptr;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

void add(SDOPackage::NVList& p, const char* name, const char* value) { NVUtil::appendString(p, name, value); }
template <class T>
void addAny(SDOPackage::NVList& p, const char* name, const T& value) {
  CORBA::Any any;
  any <<= value;
  NVUtil::appendAny(p, name, any);
}
void addSink(SDOPackage::NVList& p, CORBA::Object_ptr sink) {
  CORBA::Any ref;
  ref <<= sink;
  NVUtil::appendAny(p, "dataport.corba_any.inport_ref", ref);
}
void pushNew(SDOPackage::NVList& p) {
  add(p, "dataport.interface_type", "CORBA_Any");
  add(p, "dataport.dataflow_type", "Push");
}
// A usable push connector with further properties "x.N" of `size` bytes each, up to `count`
// properties in all.
void pushNewWith(SDOPackage::NVList& p, CORBA::Object_ptr sink, std::size_t count, std::size_t size) {
  pushNew(p);
  addSink(p, sink);
  for (std::size_t i = p.length(); i < count; ++i)
    add(p, ("x." + std::to_string(i)).c_str(), std::string(size, 'v').c_str());
}
// Makes the last property's text longer or shorter so that the profile takes exactly `bytes` as a
// client sends it; the text stays within its own bound.
void padTo(RTC::ConnectorProfile& profile, std::size_t bytes) {
  SDOPackage::NameValue& last = profile.properties[profile.properties.length() - 1];
  const char* text = "";
  last.value >>= text;
  // The text ends the profile, so each byte more or less in it is a byte more or less in all.
  const long length = static_cast<long>(std::strlen(text)) + static_cast<long>(bytes) -
                      static_cast<long>(RTC::encodedSize(profile));
  ASSERT_GE(length, 0);
  ASSERT_LE(length, static_cast<long>(RTC::ConnectorBound::kMaxValueBytes));
  last.value <<= std::string(static_cast<std::size_t>(length), 'p').c_str();
  ASSERT_EQ(RTC::encodedSize(profile), bytes);
}
const std::string kLongestName(RTC::ConnectorBound::kMaxNameBytes, 'n');

const ProfileCase kProfiles[] = {
    {"Empty", [](SDOPackage::NVList&, CORBA::Object_ptr, CORBA::Object_ptr) {}, "interface_type is missing"},
    {"InterfaceTypeNotAString",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       addAny(p, "dataport.interface_type", static_cast<CORBA::Long>(7));
       add(p, "dataport.dataflow_type", "Push");
       addSink(p, s);
     },
     "not a string"},
    {"DataflowTypeAStruct",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       add(p, "dataport.interface_type", "CORBA_Any");
       addAny(p, "dataport.dataflow_type", RTC::Time{1, 2});
       addSink(p, s);
     },
     "not a string"},
    {"SubscriptionTypeNotAString",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       pushNew(p);
       addAny(p, "dataport.subscription_type", CORBA::Any::from_boolean(true));
       addSink(p, s);
     },
     "subscription type"},
    {"SubscriptionTypeOversized",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       pushNew(p);
       add(p, "dataport.subscription_type", std::string(200000, 'N').c_str());
       addSink(p, s);
     },
     "beyond the bound of 4096 bytes for a property value"},
    {"SubscriptionTypeLong",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       pushNew(p);
       add(p, "dataport.subscription_type", std::string(4096, 'N').c_str());
       addSink(p, s);
     },
     "unknown subscription type"},
    {"SubscriptionTypeNonAscii",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       pushNew(p);
       add(p, "dataport.subscription_type", "N\xc3\xa9w");
       addSink(p, s);
     },
     "unknown subscription type"},
    {"PushRateNotAString",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       pushNew(p);
       add(p, "dataport.subscription_type", "Periodic");
       addAny(p, "dataport.push_rate", static_cast<CORBA::Double>(100.0));
       addSink(p, s);
     },
     "push rate"},
    {"PushRateOverflow",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       pushNew(p);
       add(p, "dataport.subscription_type", "Periodic");
       add(p, "dataport.push_rate", "1e400");
       addSink(p, s);
     },
     "push rate"},
    {"PushRateNaN",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       pushNew(p);
       add(p, "dataport.subscription_type", "Periodic");
       add(p, "dataport.push_rate", "nan");
       addSink(p, s);
     },
     "push rate"},
    {"PushRateWithUnit",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       pushNew(p);
       add(p, "dataport.subscription_type", "Periodic");
       add(p, "dataport.push_rate", "100Hz");
       addSink(p, s);
     },
     "push rate"},
    {"PushRateOversized",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       pushNew(p);
       add(p, "dataport.subscription_type", "Periodic");
       add(p, "dataport.push_rate", std::string(100000, '9').c_str());
       addSink(p, s);
     },
     "beyond the bound of 4096 bytes for a property value"},
    {"PushRateLong",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       pushNew(p);
       add(p, "dataport.subscription_type", "Periodic");
       add(p, "dataport.push_rate", std::string(4000, '9').c_str());
       addSink(p, s);
     },
     "push rate"},
    {"PeerMissing", [](SDOPackage::NVList& p, CORBA::Object_ptr, CORBA::Object_ptr) { pushNew(p); },
     "no usable peer"},
    {"PeerAString",
     [](SDOPackage::NVList& p, CORBA::Object_ptr, CORBA::Object_ptr) {
       pushNew(p);
       add(p, "dataport.corba_any.inport_ref", "IOR:nothing");
     },
     "no usable peer"},
    {"PeerOfAnotherInterface",
     [](SDOPackage::NVList& p, CORBA::Object_ptr, CORBA::Object_ptr notAnInPort) {
       pushNew(p);
       addSink(p, notAnInPort);
     },
     "no usable peer"},
    {"TenThousandProperties",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       for (int i = 0; i < 10000; ++i) add(p, ("x." + std::to_string(i)).c_str(), "y");
       add(p, "dataport.interface_type", "CORBA_Shm");
       addSink(p, s);
     },
     "10002 properties, beyond the bound of 64 properties for a connector"},
    // What one connector may store: each bound exceeded, and every one reached at once.
    {"NameTooLong",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) { pushNewWith(p, s, 0, 0); },
     "257 bytes, beyond the bound of 256 bytes for a connector name",
     [](RTC::ConnectorProfile& profile) { profile.name = (kLongestName + "n").c_str(); }},
    {"IdTooLong",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) { pushNewWith(p, s, 0, 0); },
     "100000 bytes, beyond the bound of 256 bytes for a connector id",
     [](RTC::ConnectorProfile& profile) { profile.connector_id = std::string(100000, 'i').c_str(); }},
    {"TooManyPorts",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) { pushNewWith(p, s, 0, 0); },
     "9 ports, beyond the bound of 8 ports",
     [](RTC::ConnectorProfile& profile) {
       profile.ports.length(9);
       for (CORBA::ULong i = 1; i < 9; ++i) profile.ports[i] = RTC::Port::_duplicate(profile.ports[0]);
     }},
    {"TooManyProperties",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) { pushNewWith(p, s, 65, 1); },
     "65 properties, beyond the bound of 64 properties"},
    {"PropertyNameTooLong",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       pushNewWith(p, s, 0, 0);
       add(p, std::string(257, 'k').c_str(), "v");
     },
     "has a name of 257 bytes, beyond the bound of 256 bytes for a property name"},
    {"TextValueTooLong",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) { pushNewWith(p, s, 4, 4097); },
     "holds 4097 bytes, beyond the bound of 4096 bytes for a property value"},
    {"OtherValueTooLong",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) {
       pushNewWith(p, s, 0, 0);
       CORBA::OctetSeq octets;
       octets.length(5000);
       addAny(p, "x.octets", octets);
     },
     "beyond the bound of 4096 bytes for a property value"},
    {"ProfileOneByteTooLarge",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) { pushNewWith(p, s, 9, 2500); },
     "takes 16385 bytes, beyond the bound of 16384 bytes for a connector profile",
     [](RTC::ConnectorProfile& profile) { padTo(profile, RTC::ConnectorBound::kMaxProfileBytes + 1); }},
    {"EveryBoundReachedIsTaken",
     [](SDOPackage::NVList& p, CORBA::Object_ptr s, CORBA::Object_ptr) { pushNewWith(p, s, 64, 120); },
     nullptr,
     [](RTC::ConnectorProfile& profile) {
       profile.name = kLongestName.c_str();
       profile.connector_id = kLongestName.c_str();
       profile.properties[63].name = std::string(256, 'k').c_str();
       profile.properties[62].value <<= std::string(4096, 'v').c_str();
       padTo(profile, RTC::ConnectorBound::kMaxProfileBytes);
     }},
};

class Profiles : public BadInput, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(Profiles, AreRefusedWithAReasonAndLeaveNothingConnected) {
  RTC::Port_var out = hub->portNamed("OdometryOut0");
  RTC::ConnectorProfile profile;
  profile.name = "bad";
  profile.connector_id = "";
  profile.ports.length(1);
  profile.ports[0] = RTC::Port::_duplicate(out.in());
  RecordingSink other;
  CycleProbe notAnInPort;
  GetParam().fill(profile.properties, other.reference(), notAnInPort.reference());
  if (GetParam().reshape != nullptr) GetParam().reshape(profile);
  const RTC::ReturnCode_t rc = out->connect(profile);
  const std::string reason = reasonOf(profile);
  if (GetParam().reason == nullptr) {
    ASSERT_EQ(rc, RTC::RTC_OK) << reason.substr(0, 300);
    EXPECT_EQ(out->disconnect(profile.connector_id), RTC::RTC_OK);
  } else {
    EXPECT_NE(rc, RTC::RTC_OK);
    EXPECT_NE(reason.find(GetParam().reason), std::string::npos) << reason.substr(0, 300);
    EXPECT_LT(reason.size(), 400u) << "the reason quotes too much";
    EXPECT_LE(RTC::encodedSize(profile), RTC::ConnectorBound::kMaxProfileBytes)
        << "the refusal sends back too much";
  }
  RTC::ConnectorProfileList_var left = out->get_connector_profiles();
  EXPECT_EQ(left->length(), 1u) << "only the test's own connector stays";
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Profiles, ::testing::ValuesIn(kProfiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInput, ConnectorProfilesWithOddPortListsAndIdsAreRefused) {
  RTC::Port_var out = hub->portNamed("OdometryOut0");
  RTC::Port_var in = hub->portNamed("OdometryIn");
  auto base = [&](RTC::ConnectorProfile& p) {
    p.name = "odd";
    p.connector_id = "";
    p.properties.length(0);
    pushNew(p.properties);
    addSink(p.properties, sink.reference());
  };
  struct Row {
    const char* name;
    void (*shape)(RTC::ConnectorProfile&, RTC::Port_ptr out, RTC::Port_ptr in);
  };
  const Row rows[] = {
      {"no port", [](RTC::ConnectorProfile& p, RTC::Port_ptr, RTC::Port_ptr) { p.ports.length(0); }},
      {"only another port",
       [](RTC::ConnectorProfile& p, RTC::Port_ptr, RTC::Port_ptr in) {
         p.ports.length(1);
         p.ports[0] = RTC::Port::_duplicate(in);
       }},
      {"nil first port",
       [](RTC::ConnectorProfile& p, RTC::Port_ptr out, RTC::Port_ptr) {
         p.ports.length(2);
         p.ports[1] = RTC::Port::_duplicate(out);
       }},
      {"an id used already",
       [](RTC::ConnectorProfile& p, RTC::Port_ptr out, RTC::Port_ptr) {
         p.ports.length(1);
         p.ports[0] = RTC::Port::_duplicate(out);
         RTC::ConnectorProfileList_var existing = out->get_connector_profiles();
         p.connector_id = existing[0].connector_id;
       }},
  };
  for (const Row& row : rows) {
    RTC::ConnectorProfile profile;
    base(profile);
    row.shape(profile, out.in(), in.in());
    RTC::ReturnCode_t rc = RTC::RTC_OK;
    try {
      rc = out->connect(profile);
    } catch (const CORBA::Exception& e) {
      ADD_FAILURE() << row.name << ": connect raised " << e._name();
      continue;
    }
    EXPECT_NE(rc, RTC::RTC_OK) << row.name;
    EXPECT_FALSE(reasonOf(profile).empty()) << row.name;
  }
  // A connector id and a name as long as they may be, with bytes that are not text: taken as they
  // are, and removed again.
  RTC::ConnectorProfile profile;
  base(profile);
  profile.ports.length(1);
  profile.ports[0] = RTC::Port::_duplicate(out.in());
  const std::string odd = "\x01\x7f\xff" + std::string(RTC::ConnectorBound::kMaxNameBytes - 3, 'i');
  profile.connector_id = odd.c_str();
  profile.name = odd.c_str();
  ASSERT_EQ(out->connect(profile), RTC::RTC_OK) << reasonOf(profile);
  EXPECT_EQ(out->disconnect(odd.c_str()), RTC::RTC_OK);
  RTC::ConnectorProfileList_var left = out->get_connector_profiles();
  EXPECT_EQ(left->length(), 1u);
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

// A client that stores as much as it can in one port: a few connects far beyond a connector's
// bounds, then connects at a connector's bound until the port's budget refuses them. Before the
// bounds, three of the first kind or the port's 64 of the second made every reply listing the
// port's connectors too large for the hub's messages, and mwctl show and disconnect --all failed
// until a restart.
TEST_F(BadInput, ProfilesBeyondTheBoundsAreRefusedAndEveryToolStillWorks) {
  RTC::Port_var out = hub->portNamed("OdometryOut0");
  auto pullProfile = [&](std::size_t count, std::size_t size) {
    RTC::ConnectorProfile profile;
    profile.ports.length(1);
    profile.ports[0] = RTC::Port::_duplicate(out.in());
    add(profile.properties, "dataport.interface_type", "CORBA_Any");
    add(profile.properties, "dataport.dataflow_type", "Pull");
    for (std::size_t i = profile.properties.length(); i < count; ++i)
      add(profile.properties, ("x." + std::to_string(i)).c_str(), std::string(size, 'v').c_str());
    return profile;
  };
  for (int i = 0; i < 3; ++i) {
    RTC::ConnectorProfile profile = pullProfile(60, 6000);  // 360 KB: a third of the hub's message
    EXPECT_EQ(out->connect(profile), RTC::BAD_PARAMETER) << i;
    EXPECT_NE(reasonOf(profile).find("beyond the bound of 4096 bytes for a property value"),
              std::string::npos)
        << reasonOf(profile).substr(0, 300);
  }
  int taken = 0;
  std::string refusal;
  for (int i = 0; i < 64 && refusal.empty(); ++i) {
    RTC::ConnectorProfile profile = pullProfile(16, 1000);
    padTo(profile, RTC::ConnectorBound::kMaxProfileBytes);
    const RTC::ReturnCode_t rc = out->connect(profile);
    if (rc == RTC::RTC_OK) {
      ++taken;
      continue;
    }
    EXPECT_EQ(rc, RTC::OUT_OF_RESOURCES);
    refusal = reasonOf(profile);
  }
  EXPECT_GT(taken, 0) << "a connector at its bounds is taken";
  EXPECT_NE(refusal.find("beyond its budget of " + std::to_string(kHubMaxMessage / 4) +
                         " bytes (a quarter of orb.max_message_size"),
            std::string::npos)
      << refusal;

  // mwctl prints the refusal of a connector beyond a bound in one line.
  const std::string at = "127.0.0.1:" + std::to_string(hub->port());
  std::string output;
  EXPECT_FALSE(runMwctl({"connect", hub->address() + ".OdometryOut0", hub->address() + ".OdometryIn",
                         "--name", std::string(300, 'n')},
                        output))
      << output;
  EXPECT_NE(output.find("300 bytes, beyond the bound of 256 bytes for a connector name"), std::string::npos)
      << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", hub->address()}, std::vector<std::string>{"list", at},
        std::vector<std::string>{"disconnect", hub->address() + ".OdometryOut0", "--all"}}) {
    EXPECT_TRUE(runMwctl(args, output)) << args[0] << ": " << output.substr(0, 500);
  }
  RTC::ConnectorProfileList_var left = out->get_connector_profiles();
  EXPECT_EQ(left->length(), 0u) << "disconnect --all left connectors";
  RTC::ConnectorProfile again;
  EXPECT_EQ(pushTo(out.in(), sink.reference(), {"Push", "New"}, again), RTC::RTC_OK) << reasonOf(again);
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

// ---- configuration texts ---------------------------------------------------------------------------

struct ConfigText {
  const char* name;
  std::string text;
  bool accepted;
  int branches;  // what the next activation prints as Num= (refused: the default 4, or the 1 before)
};

void PrintTo(const ConfigText& c, std::ostream* os) { *os << c.name; }

const ConfigText kBranchNumTexts[] = {
    {"Empty", "", false, 4},
    {"Blanks", "   ", false, 4},
    {"LeadingBlanks", "   3", true, 3},
    {"TrailingLetters", "2abc", true, 2},
    {"PlusSign", "+2", true, 2},
    {"MinusZero", "-0", true, 0},
    {"Overflow", "99999999999", false, 4},
    {"NegativeOverflow", "-99999999999", false, 4},
    {"Hex", "0x10", true, 0},
    {"Exponent", "3e2", true, 3},
    {"ArabicIndicDigit", "\xd9\xa3", false, 4},
    {"FullwidthDigit", "\xef\xbc\x93", false, 4},
    {"InvalidUtf8", "\xff\xfe", false, 4},
    // Longer than any value may be: refused, and the value before stays.
    {"VeryLongDigits", std::string(100000, '1'), false, 1},
    {"VeryLongBlanksThenDigit", std::string(100000, ' ') + "2", false, 1},
    {"BlanksThenDigitAtTheLengthBound", std::string(4095, ' ') + "2", true, 2},
    {"JustOverTheLengthBound", std::string(4096, '0') + "4", false, 1},
    // Once accepted (as 4), and then no reply listing the configuration fitted this hub's messages.
    {"NearlyTheMessageLimit", std::string(kHubMaxMessage - 4096, '0') + "4", false, 1},
};

class BranchNumTexts : public BadInput, public ::testing::WithParamInterface<ConfigText> {};

TEST_P(BranchNumTexts, AreAppliedOrRefusedClearlyAndARefusalRestoresTheDefault) {
  const ConfigText& row = GetParam();
  ASSERT_EQ(hub->component()->deactivate(), RTC::RTC_OK);
  try {
    hub->component()->set_configuration("BranchNum", row.text.c_str());
    EXPECT_TRUE(row.accepted) << "accepted";
  } catch (const RTC::InvalidConfiguration& e) {
    EXPECT_FALSE(row.accepted) << "refused: " << e.reason.in();
    EXPECT_NE(std::string(e.reason.in()).find("BranchNum"), std::string::npos) << e.reason.in();
    EXPECT_LT(std::string(e.reason.in()).size(), 400u) << "the reason quotes too much";
  }
  ASSERT_EQ(hub->component()->activate(), RTC::RTC_OK);
  const std::string expected = "Num=" + std::to_string(row.branches) + "\n";
  const std::string out = hub->process().out();
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), expected.size())), expected) << out;
  SDOPackage::NVList_var configuration = hub->component()->get_configuration();
  EXPECT_EQ(NVUtil::toString(configuration.in(), "BranchNum"),
            row.accepted ? row.text : std::to_string(row.branches));
  // Back to one branch, so the test's sink is fed again.
  ASSERT_EQ(hub->component()->deactivate(), RTC::RTC_OK);
  hub->setBranchNum(1);
  ASSERT_EQ(hub->component()->activate(), RTC::RTC_OK);
  RTC::Port_var out0 = hub->portNamed("OdometryOut0");
  RTC::ConnectorProfile profile;
  ASSERT_EQ(pushTo(out0.in(), sink.reference(), {"Push", "New"}, profile), RTC::RTC_OK) << reasonOf(profile);
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

INSTANTIATE_TEST_SUITE_P(Fuzz, BranchNumTexts, ::testing::ValuesIn(kBranchNumTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInput, UnknownOrOddParameterNamesAreRefused) {
  // The value `1` is fine for BranchNum, so only the name can be the cause of the refusal. In the
  // third name the escape ends at the N, which is no hexadecimal digit.
  for (const std::string& name :
       {std::string("NoSuch"), std::string(""), std::string("Branch\xffNum"), std::string(100000, 'B')}) {
    EXPECT_THROW(hub->component()->set_configuration(name.c_str(), "1"), RTC::InvalidConfiguration)
        << name.substr(0, 20);
  }
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

// ---- taps ----------------------------------------------------------------------------------------

class TapFlood : public BadInput {
 protected:
  // Four branches give five ports, of 8 taps each by default; a component bound below their 40
  // shows that the key is read.
  std::vector<std::string> moreSettings() const override {
    return {"Vantrel0.conf.default.BranchNum=4", "component.max_taps=30"};
  }
};

// One client attaches taps, first at the largest capacity, then small ones on every port, each
// stage until it is refused; then a flood of puts fills them. The hub refuses at each bound in one
// line that names its key, its memory stays within the taps' budget, a tool that asks meanwhile
// is told why, and once the flood's taps are no longer polled their lease ends and a normal echo
// works. The hub still ends cleanly on SIGTERM.
TEST_F(TapFlood, IsRefusedAtEachBoundAndItsTapsEndWithTheirLease) {
  constexpr std::uint32_t kLeaseMs = 2000;
  constexpr int kMostAttaches = 200;     // per stage: far beyond every bound of the hub
  constexpr long kBudgetKiB = 32 << 10;  // manager.tap_memory_bytes by default
  RTC::PortTap_var tap = hub->component()->get_port_tap();
  const long residentBefore = residentKiB(hub->pid());

  struct Stage {
    const char* port;
    CORBA::ULong capacity;
    const char* key;  // the bound the stage runs into
  };
  const Stage stages[] = {
      {"OdometryIn", 65536, "manager.tap_memory_bytes"},
      {"OdometryIn", 1, "port.max_taps"},
      {"OdometryOut0", 1, "port.max_taps"},
      {"OdometryOut1", 1, "port.max_taps"},
      {"OdometryOut2", 1, "component.max_taps"},
      {"OdometryOut3", 1, "component.max_taps"},
  };
  std::vector<CORBA::ULong> flood;
  for (const Stage& stage : stages) {
    SCOPED_TRACE(std::string(stage.port) + " at capacity " + std::to_string(stage.capacity));
    std::string reason;
    for (int i = 0; i < kMostAttaches && reason.empty(); ++i) {
      try {
        flood.push_back(tap->attach(stage.port, stage.capacity, kLeaseMs));
      } catch (const RTC::TapRefused& e) {
        reason = e.reason.in();
      }
    }
    ASSERT_FALSE(reason.empty()) << kMostAttaches << " taps were attached, none refused";
    EXPECT_NE(reason.find(stage.key), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    EXPECT_LT(reason.size(), 400u) << reason;
  }

  // A live client holds its taps as long as it polls them.
  std::atomic<bool> holding{true};
  std::thread keeper([&] {
    for (int round = 0; round < 600 && holding.load(); ++round) {
      for (const CORBA::ULong id : flood) {
        try {
          RTC::TapBatch_var batch = tap->poll(id, 1, 0);
        } catch (const CORBA::Exception&) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::string output;
  EXPECT_FALSE(runMwctl({"echo", hub->address() + ".OdometryIn", "--count", "1"}, output)) << output;
  EXPECT_NE(output.find("port.max_taps"), std::string::npos) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;

  const int puts = scaled(7400, 2000);
  for (int i = 0; i < puts; ++i) {
    try {
      source->put(anyOf(odometry(sequenceBase + ++sent)));
    } catch (const CORBA::Exception& e) {
      ADD_FAILURE() << "put " << i << " raised " << e._name();
      break;
    }
  }
  const long residentAfter = residentKiB(hub->pid());
  EXPECT_LT(residentAfter, residentBefore + kBudgetKiB + (64 << 10))
      << "from " << residentBefore << " KiB after " << puts << " puts into " << flood.size() << " taps";
  holding = false;
  keeper.join();

  // The client is gone: its taps end with their lease and free their slots.
  EXPECT_TRUE(eventually(
      "the flood's leases to end", std::chrono::seconds(30),
      [&] {
        try {
          tap->detach(tap->attach("OdometryIn", 1, kLeaseMs));
          return true;
        } catch (const RTC::TapRefused&) {
          return false;
        }
      },
      std::chrono::milliseconds(200)));
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    for (int i = 0; i < 3000 && feeding.load(); ++i) {
      try {
        source->put(anyOf(odometry(sequenceBase + 100000 + i)));
      } catch (const CORBA::Exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_TRUE(runMwctl({"echo", hub->address() + ".OdometryIn", "--count", "1"}, output)) << output;
  feeding = false;
  feeder.join();

  tap = RTC::PortTap::_nil();
  source = RTC::InPortAny::_nil();
  ASSERT_TRUE(hub->process().signal(SIGTERM));
  ASSERT_TRUE(hub->process().wait(std::chrono::seconds(30))) << "the hub did not end on SIGTERM";
  EXPECT_EQ(hub->process().exitCode(), 0) << hub->process().err();
  hub.reset();
}

}  // namespace
}  // namespace vantrel_test
