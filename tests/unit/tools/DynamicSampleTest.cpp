// Samples decoded by their type code alone: the schema text, the recorded payload and the
// member=value text must agree with what the compiled types produce.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "idl/MyDataType.h"
#include "tools/recording/DynamicSample.h"
#include "tools/recording/OdometryCdr.h"
#include "tools/recording/TypeCodeIdl.h"

namespace {

using vantrel::tools::DynamicSampleCodec;

// The ORB is shared by the whole suite, since creating type codes and building codecs both need
// one. Tests may use orb_ freely but must not destroy it, as the next test relies on it.
class DynamicSampleTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The ORB gets no command line, hence the zero
  // argc and the null argv.
  static void SetUpTestSuite() {
    int argc = 0;
    orb_ = CORBA::ORB_init(argc, nullptr);
  }
  static void TearDownTestSuite() {
    // destroy() shuts the ORB down while the reference is still valid; setting it to nil
    // afterwards releases that reference here rather than during static destruction at exit.
    orb_->destroy();
    orb_ = CORBA::ORB::_nil();
  }

  template <class T>
  static std::vector<std::uint8_t> encapsulation(const T& sample) {
    // Marshals with the operators of the compiled type, so the codec is checked against octets it
    // had no part in making. The buffer belongs to the stream and goes with it, which is why the
    // octets are copied out before returning.
    cdrEncapsulationStream stream;
    sample >>= stream;
    const auto* bytes = static_cast<const std::uint8_t*>(stream.bufPtr());
    return std::vector<std::uint8_t>(bytes, bytes + stream.bufSize());
  }

  // module Lab { enum Mode {IDLE, RUN}; typedef double Pair[2];
  //   struct Point { float x; Mode mode; }; struct Scan { RTC::Time tm; string label;
  //   sequence<Point> points; Pair pair; octet flag; long long count; }; }
  static CORBA::TypeCode_var scanType() {
    // The type is built from the inside out, because a type code can be created only from those of
    // its members. The module is not a type code of its own: it shows up just in the repository
    // ids, such as IDL:Lab/Mode:1.0.
    CORBA::EnumMemberSeq modes;
    modes.length(2);
    modes[0] = "IDLE";
    modes[1] = "RUN";
    CORBA::TypeCode_var mode = orb_->create_enum_tc("IDL:Lab/Mode:1.0", "Mode", modes);
    CORBA::StructMemberSeq point;
    point.length(2);
    point[0].name = "x";
    // A struct member takes ownership of the reference assigned to it. Without _duplicate it would
    // later release a reference that belongs to the ORB's constant, or below to a _var of this
    // function.
    point[0].type = CORBA::TypeCode::_duplicate(CORBA::_tc_float);
    point[1].name = "mode";
    point[1].type = CORBA::TypeCode::_duplicate(mode.in());
    CORBA::TypeCode_var pointType = orb_->create_struct_tc("IDL:Lab/Point:1.0", "Point", point);
    // A bound of 0 makes the sequence unbounded, which the schema text shows as sequence<Point>
    // with no number.
    CORBA::TypeCode_var points = orb_->create_sequence_tc(0, pointType.in());
    CORBA::TypeCode_var array = orb_->create_array_tc(2, CORBA::_tc_double);
    CORBA::TypeCode_var pair = orb_->create_alias_tc("IDL:Lab/Pair:1.0", "Pair", array.in());
    CORBA::StructMemberSeq scan;
    scan.length(6);
    const char* names[] = {"tm", "label", "points", "pair", "flag", "count"};
    // These pointers are borrowed, from constants and from the _var variables above, which keep
    // them alive until the function returns. The loop duplicates each one for the member that will
    // own it.
    CORBA::TypeCode_ptr types[] = {RTC::_tc_Time, CORBA::_tc_string, points.in(),
                                   pair.in(),     CORBA::_tc_octet,  CORBA::_tc_longlong};
    for (CORBA::ULong i = 0; i < 6; ++i) {
      scan[i].name = names[i];
      scan[i].type = CORBA::TypeCode::_duplicate(types[i]);
    }
    return orb_->create_struct_tc("IDL:Lab/Scan:1.0", "Scan", scan);
  }

  static CORBA::ORB_var orb_;
};

CORBA::ORB_var DynamicSampleTest::orb_;

TEST_F(DynamicSampleTest, SchemaTextIsTheIdlOfTheTypeCode) {
  // The hand-written odometry schema is what the generator must reproduce to the byte.
  EXPECT_EQ(vantrel::tools::idlOfTypeCode(RTC::_tc_TimedOdometry), vantrel::tools::kTimedOdometrySchemaIdl);
  EXPECT_EQ(vantrel::tools::scopedTypeName(RTC::_tc_TimedVelocity), "RTC::TimedVelocity");
  // Types come out before the struct that uses them, in the order the members reach them: Time
  // through tm, then Mode and Point through points, then Pair. A name from the same module stays
  // bare, while Time, from another module, is written RTC::Time.
  EXPECT_EQ(vantrel::tools::idlOfTypeCode(scanType().in()),
            "module RTC {\n"
            "  struct Time {\n"
            "    unsigned long sec;\n"
            "    unsigned long nsec;\n"
            "  };\n"
            "};\n"
            "module Lab {\n"
            "  enum Mode {\n"
            "    IDLE,\n"
            "    RUN\n"
            "  };\n"
            "  struct Point {\n"
            "    float x;\n"
            "    Mode mode;\n"
            "  };\n"
            "  typedef double Pair[2];\n"
            "  struct Scan {\n"
            "    RTC::Time tm;\n"
            "    string label;\n"
            "    sequence<Point> points;\n"
            "    Pair pair;\n"
            "    octet flag;\n"
            "    long long count;\n"
            "  };\n"
            "};\n");
  // A recording needs a named top-level struct, so a bare double is refused instead of yielding an
  // empty schema.
  EXPECT_THROW(vantrel::tools::idlOfTypeCode(CORBA::_tc_double), std::invalid_argument);
}

// One sample takes two roads: the compiled operators make the octets, and the codec, knowing just
// the type code, turns them into payload, text and stamp.
TEST_F(DynamicSampleTest, TapOctetsBecomeTheRecordedPayloadAndText) {
  RTC::TimedOdometry odometry{};
  odometry.tm.sec = 7;
  odometry.tm.nsec = 9;
  odometry.x = 1.5;
  odometry.y = -2.25;
  odometry.theta = 0.1;
  DynamicSampleCodec odometryCodec(orb_, RTC::_tc_TimedOdometry);
  // The two layouts differ in alignment. In an encapsulation the byte-order octet counts, so the
  // first double starts at octet 16; in the payload counting starts after the four header bytes,
  // so it starts at byte 12. Copying the octets behind a header would therefore not do.
  const auto odometryOctets = encapsulation(odometry);
  CORBA::Any decoded;
  std::string reason;
  ASSERT_TRUE(odometryCodec.fromEncapsulation(odometryOctets.data(), odometryOctets.size(), decoded, reason));
  // The generic payload is the one the odometry recorder writes by hand (its alignment included).
  EXPECT_EQ(odometryCodec.toPayload(decoded), vantrel::tools::encodePayload(odometry));
  // Seconds times 10^9 plus nanoseconds: 7 * 1000000000 + 9.
  EXPECT_EQ(odometryCodec.stampNs(decoded), 7000000009ULL);

  RTC::TimedVelocity velocity{};
  velocity.tm.sec = 3;
  velocity.tm.nsec = 4;
  velocity.v = 0.5;
  velocity.w = -0.1;
  DynamicSampleCodec velocityCodec(orb_, RTC::_tc_TimedVelocity);
  const auto velocityOctets = encapsulation(velocity);
  ASSERT_TRUE(velocityCodec.fromEncapsulation(velocityOctets.data(), velocityOctets.size(), decoded, reason));
  const auto fields = velocityCodec.fields(decoded);
  std::string text;
  for (const auto& f : fields) text += f.name + "=" + f.value + " ";
  EXPECT_EQ(text, "tm.sec=3 tm.nsec=4 v=0.5 w=-0.1 ");
  const auto payload = velocityCodec.toPayload(decoded);
  ASSERT_EQ(payload.size(), 28u);  // header, two u32, two f64 at payload offsets 8 and 16
  double w = 0;
  // w lies at payload offset 16, and the four header bytes put it at byte 20. It is copied out
  // because the buffer is not guaranteed to be aligned for a double.
  std::memcpy(&w, payload.data() + 20, sizeof w);
  EXPECT_EQ(w, -0.1);

  // Cut octets are refused, not read past.
  EXPECT_FALSE(
      velocityCodec.fromEncapsulation(velocityOctets.data(), velocityOctets.size() - 3, decoded, reason));
  EXPECT_FALSE(reason.empty());
}

TEST_F(DynamicSampleTest, AssignmentsSetMembersAndRefuseWhatDoesNotFit) {
  // Of the assignments below, points[1] alone makes the sequence two long, and what is not named
  // keeps a zero value: nsec is 0, points[0] is x=0 with the first enum name, IDLE. The value 255
  // is the top of an octet, and -9000000000 does not fit in 32 bits.
  DynamicSampleCodec codec(orb_, scanType().in());
  const CORBA::Any sample =
      codec.fromAssignments({"tm.sec=12", "label=left wheel", "points[1].x=2.5", "points[1].mode=RUN",
                             "pair[1]=-3", "flag=255", "count=-9000000000"});
  std::string text;
  for (const auto& f : codec.fields(sample)) text += f.name + "=" + f.value + ";";
  EXPECT_EQ(text,
            "tm.sec=12;tm.nsec=0;label=left wheel;points[0].x=0;points[0].mode=IDLE;points[1].x=2.5;"
            "points[1].mode=RUN;pair[0]=0;pair[1]=-3;flag=255;count=-9000000000;");
  EXPECT_EQ(codec.stampNs(sample), 12000000000ULL);

  // Through the recorded payload and back: sequence lengths, strings, enums, alignment after them.
  const auto payload = codec.toPayload(sample);
  CORBA::Any back;
  std::string reason;
  ASSERT_TRUE(codec.fromPayload(payload.data(), payload.size(), back, reason)) << reason;
  std::string again;
  for (const auto& f : codec.fields(back)) again += f.name + "=" + f.value + ";";
  EXPECT_EQ(again, text);
  // The cuts fall in three different places: inside the last member count, inside the characters
  // of label (they start at byte 16, after the header, tm and the string length), and one byte
  // into tm.sec.
  for (std::size_t cut : {payload.size() - 1, std::size_t{20}, std::size_t{5}}) {
    EXPECT_FALSE(codec.fromPayload(payload.data(), cut, back, reason)) << cut;
  }

  // The second column is a part of the message, not the whole. The rows cover names that do not
  // exist, whole structs or sequences used as a value, indexes out of range, values that do not
  // fit and a missing equals sign.
  const struct {
    const char* assignment;
    const char* says;
  } refused[] = {
      {"speed=1", "Lab::Scan has no member speed (its members: tm, label, points, pair, flag, count)"},
      {"tm.usec=1", "tm has no member usec (its members: sec, nsec)"},
      {"tm=1", "tm is a struct: set its members (tm.MEMBER=VALUE)"},
      {"flag=256", "flag=256: not an integer in the range of flag"},
      {"tm.sec=-1", "tm.sec=-1: not an integer"},
      {"count=1.5", "not an integer"},
      {"pair[2]=1", "pair has 2 elements"},
      {"points[0].mode=FAST", "not one of the names"},
      {"points.x=1", "points is a sequence: index it (points[0])"},
      {"label", "expected MEMBER=VALUE"},
  };
  for (const auto& row : refused) {
    // Each bad assignment is tried alone, so no other can be the cause of the refusal. Another
    // type of exception is not caught here and fails the test.
    try {
      codec.fromAssignments({row.assignment});
      ADD_FAILURE() << row.assignment << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos)
          << row.assignment << ": " << e.what();
    }
  }
}

}  // namespace
