// One well-formed put whose `any` nests far deeper than any real type: an any within an any
// 200,000 times (800 kB), a value of a recursive struct as deep, a struct type code within a
// struct 2,000 times, and an any within an any only 30 times, small but, with the stock ORB, work
// that doubles per level. Unmarshalling recursed once per level in omniORB, on the worker's stack,
// before any code of ours ran: the deep ones killed the process (SIGSEGV), the shallow one pinned a
// core for hours, and `orb.call_timeout_ms` does not reach it. Our patched omniORB
// (scripts/omniorb/any-nesting.patch) refuses every one of them with MARSHAL; the process must go
// on serving a correct peer and end with status 0 at SIGTERM. Each row runs against the hub and
// against odom-sink.

#include <gtest/gtest.h>

#include <signal.h>

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/LoopbackRelay.h"
#include "system/GiopFrames.h"
#include "system/ReliabilitySupport.h"
#include "system/ServedHubFixture.h"
#include "system/ToolProcess.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// The refused put is answered at once; a process that works through it instead takes minutes.
const std::chrono::milliseconds kAnswerWait = kSanitized ? 20s : 5s;

// Little-endian CDR from the start of the put's argument, which sits on a 4-octet boundary of the
// message: alignments to 4 here are the receiver's too, inside encapsulations as well, since each
// one starts on such a boundary.
class Cdr {
 public:
  std::size_t at() const { return bytes_.size(); }
  void align() { bytes_.resize((bytes_.size() + 3) & ~std::size_t{3}, '\0'); }
  void octet(std::uint8_t v) { bytes_ += static_cast<char>(v); }
  void uLong(std::uint32_t v) {
    align();
    bytes_.append(4, '\0');
    putULong(bytes_, bytes_.size() - 4, v);
  }
  void string(const std::string& s) {
    uLong(static_cast<std::uint32_t>(s.size() + 1));
    bytes_ += s;
    bytes_ += '\0';
  }
  // The length of the encapsulation that started at `start`, into the field at `lengthAt`.
  void endEncapsulation(std::size_t lengthAt, std::size_t start) {
    putULong(bytes_, lengthAt, static_cast<std::uint32_t>(at() - start));
  }
  std::size_t beginEncapsulation(CORBA::ULong kind, std::size_t& start) {
    uLong(kind);
    const std::size_t lengthAt = at();
    uLong(0);
    start = at();
    octet(1);  // little endian
    return lengthAt;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

std::string anyWithinAny(int depth) {
  Cdr c;
  for (int i = 0; i < depth; ++i) c.uLong(CORBA::tk_any);
  c.uLong(CORBA::tk_long);
  c.uLong(0);
  return c.bytes();
}

// struct Node { sequence<Node> next; }, its value `depth` nodes deep; the sequence's element type
// is an indirection back to Node, as every ORB marshals a recursive type.
std::string recursiveStructValue(int depth) {
  Cdr c;
  const std::size_t node = c.at();
  std::size_t nodeStart = 0;
  const std::size_t nodeLength = c.beginEncapsulation(CORBA::tk_struct, nodeStart);
  c.string("IDL:vantrel.test/Node:1.0");
  c.string("Node");
  c.uLong(1);
  c.string("next");
  std::size_t sequenceStart = 0;
  const std::size_t sequenceLength = c.beginEncapsulation(CORBA::tk_sequence, sequenceStart);
  c.uLong(0xffffffffu);
  const std::size_t offsetAt = c.at();
  c.uLong(static_cast<std::uint32_t>(static_cast<std::int32_t>(node) - static_cast<std::int32_t>(offsetAt)));
  c.uLong(0);  // unbounded
  c.endEncapsulation(sequenceLength, sequenceStart);
  c.endEncapsulation(nodeLength, nodeStart);
  for (int i = 0; i < depth; ++i) c.uLong(1);
  c.uLong(0);
  return c.bytes();
}

// struct S { struct S { ... long m; } m; }: each type code holds the next in its encapsulation.
std::string structWithinStruct(int depth) {
  Cdr c;
  std::vector<std::pair<std::size_t, std::size_t>> encapsulations;
  for (int i = 0; i < depth; ++i) {
    std::size_t start = 0;
    const std::size_t lengthAt = c.beginEncapsulation(CORBA::tk_struct, start);
    encapsulations.emplace_back(lengthAt, start);
    c.string("");
    c.string("S");
    c.uLong(1);
    c.string("m");
  }
  c.uLong(CORBA::tk_long);
  for (const auto& [lengthAt, start] : encapsulations) c.endEncapsulation(lengthAt, start);
  c.uLong(0);
  return c.bytes();
}

// sequence<sequence<... long>>: the bound of each follows the type it holds.
std::string sequenceWithinSequence(int depth) {
  Cdr c;
  std::vector<std::pair<std::size_t, std::size_t>> encapsulations;
  for (int i = 0; i < depth; ++i) {
    std::size_t start = 0;
    const std::size_t lengthAt = c.beginEncapsulation(CORBA::tk_sequence, start);
    encapsulations.emplace_back(lengthAt, start);
  }
  c.uLong(CORBA::tk_long);
  for (auto e = encapsulations.rbegin(); e != encapsulations.rend(); ++e) {
    c.uLong(0);  // unbounded
    c.endEncapsulation(e->first, e->second);
  }
  c.uLong(0);  // an empty sequence
  return c.bytes();
}

// struct T { S0 m0; S1 m1; ... }, where S0 holds a long and each further S holds two of the one
// before, named by indirections: a few octets a level, a tree of 2^levels nodes.
std::string sharedStructs(int levels) {
  Cdr c;
  std::size_t start = 0;
  const std::size_t lengthAt = c.beginEncapsulation(CORBA::tk_struct, start);
  c.string("");
  c.string("T");
  c.uLong(static_cast<std::uint32_t>(levels + 1));
  std::size_t before = 0;
  for (int i = 0; i <= levels; ++i) {
    c.string("");
    c.align();
    const std::size_t here = c.at();
    std::size_t memberStart = 0;
    const std::size_t memberLength = c.beginEncapsulation(CORBA::tk_struct, memberStart);
    c.string("");
    c.string("S");
    c.uLong(i == 0 ? 1 : 2);
    for (int m = 0; m < (i == 0 ? 1 : 2); ++m) {
      c.string("");
      if (i == 0) {
        c.uLong(CORBA::tk_long);
      } else {
        c.uLong(0xffffffffu);
        c.uLong(static_cast<std::uint32_t>(static_cast<std::int32_t>(before) -
                                           static_cast<std::int32_t>(c.at())));
      }
    }
    c.endEncapsulation(memberLength, memberStart);
    before = here;
  }
  c.endEncapsulation(lengthAt, start);
  // Deeper ones are refused, or pin the stock ORB, before their value is read.
  const long longs = levels < 16 ? (2L << levels) - 1 : 1;
  for (long i = 0; i < longs; ++i) c.uLong(0);
  return c.bytes();
}

// struct T { A0 m0; A1 m1; ... }, where A0 is an alias of long and each further A an alias of the
// one before, named by an indirection: flat in the message, a chain `length` deep as a type.
std::string aliasChain(int length) {
  Cdr c;
  std::size_t start = 0;
  const std::size_t lengthAt = c.beginEncapsulation(CORBA::tk_struct, start);
  c.string("");
  c.string("T");
  c.uLong(static_cast<std::uint32_t>(length));
  std::size_t before = 0;
  for (int i = 0; i < length; ++i) {
    c.string("");
    c.align();
    const std::size_t here = c.at();
    std::size_t aliasStart = 0;
    const std::size_t aliasLength = c.beginEncapsulation(CORBA::tk_alias, aliasStart);
    c.string("");
    c.string("A");
    if (i == 0) {
      c.uLong(CORBA::tk_long);
    } else {
      c.uLong(0xffffffffu);
      c.uLong(
          static_cast<std::uint32_t>(static_cast<std::int32_t>(before) - static_cast<std::int32_t>(c.at())));
    }
    c.endEncapsulation(aliasLength, aliasStart);
    before = here;
  }
  c.endEncapsulation(lengthAt, start);
  for (int i = 0; i < length; ++i) c.uLong(0);
  return c.bytes();
}

struct Nesting {
  const char* name;
  std::string (*any)(int depth);
  int depth;
  bool refused;  // else it is within the bound and must be answered, whatever the answer
};

void PrintTo(const Nesting& n, std::ostream* os) { *os << n.name; }

// The deep rows overflow an 8 MiB stack with the stock ORB; the type code row costs the stock ORB a
// copy of its encapsulation per level (80 MB here, and a crash some levels deeper), so it stays
// shallow and fails there by being accepted. The shallow anys cost the stock ORB 2^depth steps: 65
// levels (264 octets) are refused, 63 are within the bound and answered at once.
const Nesting kNestings[] = {
    {"AnyWithinAny200000Deep", anyWithinAny, 200000, true},
    {"AnyWithinAny65Deep", anyWithinAny, 65, true},
    {"AnyWithinAny63DeepIsAnswered", anyWithinAny, 63, false},
    {"RecursiveStructValue200000Deep", recursiveStructValue, 200000, true},
    {"StructTypeCodeWithinStruct2000Deep", structWithinStruct, 2000, true},
    {"SequenceTypeCodeWithinSequence2000Deep", sequenceWithinSequence, 2000, true},
    {"SharedStructs40Levels", sharedStructs, 40, true},
    {"AliasChain60000Long", aliasChain, 60000, true},
};

Frame nestedPut(const std::string& objectKey, const Nesting& n) {
  const std::string any = n.any(n.depth);
  const Wire wire = putRequestWith(0, objectKey, [&any](cdrStream& s) {
    s.alignOutput(omni::ALIGN_4);
    s.put_octet_array(reinterpret_cast<const CORBA::Octet*>(any.data()), static_cast<int>(any.size()));
  });
  return frameOf(0, kGiopRequest, 0, withId(wire, 1));
}

::testing::AssertionResult isAsExpected(const Answer& a, const Nesting& n) {
  const bool refused = a.kind == Answer::Closed ||
                       (a.kind == Answer::Replied && a.exception == "IDL:omg.org/CORBA/MARSHAL:1.0");
  if (n.refused ? refused : a.kind == Answer::Replied) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the put got " << describe(a) << " within " << kAnswerWait.count()
                                       << " ms instead of " << (n.refused ? "MARSHAL" : "an answer");
}

// Ends a process we started with SIGTERM, as a service manager would.
void expectCleanExitOnSigterm(Process& p) {
  ASSERT_TRUE(p.signal(SIGTERM));
  ASSERT_TRUE(p.wait(10s)) << "still running 10 s after SIGTERM; stderr:\n" << p.err();
  EXPECT_EQ(p.exitCode(), 0) << "signal " << p.termSignal() << "; stderr:\n" << p.err();
}

class DeeplyNestedPut : public ServedHubFixture<::testing::TestWithParam<Nesting>> {};

TEST_P(DeeplyNestedPut, TheHubAnswersAtOnceAndServesOn) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  const Answer answer =
      exchange(hub->port(), nestedPut(endpointOf(source.in()).objectKey, GetParam()), kAnswerWait);
  EXPECT_TRUE(isAsExpected(answer, GetParam()));
  ASSERT_NO_FATAL_FAILURE(expectServing());
  source = RTC::InPortAny::_nil();
  expectCleanExitOnSigterm(hub->process());
  hub.reset();
}

TEST_P(DeeplyNestedPut, OdomSinkAnswersAtOnceAndServesOn) {
  ToolProcess sink(ODOM_SINK_PATH, "OdomSink0", {});
  ASSERT_TRUE(sink.ready()) << sink.process().err();
  RTC::Port_var in = sink.portNamed("OdometryIn");
  RTC::ConnectorProfile profile;
  RTC::InPortAny_var put = openInPort(in.in(), profile);
  ASSERT_FALSE(CORBA::is_nil(put)) << reasonOf(profile);
  const Answer answer =
      exchange(sink.port(), nestedPut(endpointOf(put.in()).objectKey, GetParam()), kAnswerWait);
  EXPECT_TRUE(isAsExpected(answer, GetParam()));
  ASSERT_TRUE(sink.process().running()) << "odom-sink ended (signal " << sink.process().termSignal() << ")";
  try {
    put->put(anyOf(odometry(1)));
  } catch (const CORBA::Exception& e) {
    FAIL() << "a correct put raised " << e._name();
  }
  put = RTC::InPortAny::_nil();
  sink.release();
  expectCleanExitOnSigterm(sink.process());
}

INSTANTIATE_TEST_SUITE_P(Nestings, DeeplyNestedPut, ::testing::ValuesIn(kNestings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel_test
