// A put marshalled straight from the sample must be the request the stub's put(any) sends, byte for
// byte, or peers of ours and of other ORBs would read something else; and a peer in this process,
// called without marshalling, must get the same sample in an `any` of its own.
#include "idl/MyDataType.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/SamplePut.h"
#include "unit/port/TransportPeers.h"

namespace {

using namespace transporttest;

// What a receiver reads from a request's arguments: the `any`, its type code and the record.
void expectReadsAs(cdrMemoryStream& stream, const RTC::TimedOdometry& expected, const std::string& what) {
  stream.rewindInputPtr();
  CORBA::Any received;
  received <<= stream;
  CORBA::TypeCode_var type = received.type();
  EXPECT_TRUE(type->equal(RTC::_tc_TimedOdometry)) << what;
  RTC::TimedOdometry out{};
  ASSERT_TRUE(odometryIn(received, out)) << what;
  EXPECT_TRUE(sameOdometry(out, expected)) << what;
}

// Alignment padding is left unwritten by the ORB, so the two streams are compared by size and by
// what a receiver reads from them, not byte for byte.
TEST(SamplePut, MarshalsTheAnyTheStubWouldSendInBothByteOrders) {
  const RTC::MarshalledTypeCode type(CORBA::TypeCode_var(RTC::typeCodeOf<RTC::TimedOdometry>()));
  const RTC::TimedOdometry sample = odometry(4711);
  for (const bool bigEndian : {false, true}) {
    for (const bool oneway : {false, true}) {
      const std::string what =
          std::string(bigEndian ? "big" : "little") + "-endian, " + (oneway ? "oneway" : "two-way");
      cdrMemoryStream viaAny(256);
      cdrMemoryStream direct(256);
      if (bigEndian) {
        viaAny.setByteSwapFlag(/*littleendian=*/0);
        direct.setByteSwapFlag(/*littleendian=*/0);
      }
      CORBA::Any any;
      any <<= sample;
      any >>= viaAny;
      RTC::SamplePutCall<RTC::TimedOdometry> call(sample, type, oneway);
      call.marshalArguments(direct);
      EXPECT_EQ(direct.bufSize(), viaAny.bufSize()) << what;
      expectReadsAs(viaAny, sample, what);
      expectReadsAs(direct, sample, what);
    }
  }
}

TEST(SamplePut, APeerInThisProcessGetsTheSampleEitherWay) {
  InPeer peer(new RecordingInPort);
  const RTC::MarshalledTypeCode type(CORBA::TypeCode_var(RTC::typeCodeOf<RTC::TimedOdometry>()));
  RTC::putSample(peer.ref(), odometry(1), type, /*oneway=*/false);
  RTC::putSample(peer.ref(), odometry(2), type, /*oneway=*/true);
  // Called in this thread: both have run when the calls return.
  const std::vector<RTC::TimedOdometry> received = peer.servant().received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(sameOdometry(received[0], odometry(1)));
  EXPECT_TRUE(sameOdometry(received[1], odometry(2)));
}

}  // namespace
