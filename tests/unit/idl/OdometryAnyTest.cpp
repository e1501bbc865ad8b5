// Insertion into and extraction from CORBA `any` values, and the type codes they carry.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "idl/MyDataType.h"
#include "unit/idl/OdometryRecords.h"

namespace vantrel_test {
namespace {

// An `any` as a peer hands it over: type code and value in CDR only, not yet decoded.
std::unique_ptr<CORBA::Any> throughStream(const CORBA::Any& sent) {
  cdrMemoryStream stream;
  sent >>= stream;
  auto received = std::make_unique<CORBA::Any>();
  *received <<= stream;
  return received;
}

template <typename T>
class OdometryAnyTest : public ::testing::Test {
 protected:
  using Record = typename T::Record;
  using OtherRecord = typename T::Other::Record;

  static const Record* extract(const CORBA::Any& any) {
    const Record* record = nullptr;
    EXPECT_TRUE(any >>= record);
    return record;
  }
};

TYPED_TEST_SUITE(OdometryAnyTest, BothRecords, RecordNames);

TYPED_TEST(OdometryAnyTest, CopyInsertionKeepsAnIndependentCopy) {
  using Record = typename TypeParam::Record;
  Record original = TypeParam::sample();
  const Record expected = original;

  CORBA::Any any;
  any <<= original;
  TypeParam::change(original);

  const Record* held = this->extract(any);
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, &original);
  EXPECT_EQ(*held, expected);

  // Both extraction forms lend the same record, which the `any` keeps across extractions.
  Record* mutableHeld = nullptr;
  ASSERT_TRUE(any >>= mutableHeld);
  EXPECT_EQ(mutableHeld, held);
  EXPECT_EQ(this->extract(any), held);
}

TYPED_TEST(OdometryAnyTest, OwnershipInsertionAdoptsThePointer) {
  using Record = typename TypeParam::Record;
  auto* adopted = new Record(TypeParam::sample());

  CORBA::Any any;
  any <<= adopted;
  EXPECT_EQ(this->extract(any), adopted);
  EXPECT_EQ(*this->extract(any), TypeParam::sample());

  // Replacing the value frees the adopted record through the module's delete function; the
  // sanitizer builds catch a leak or a mismatched free here.
  Record replacement = TypeParam::sample(1);
  any <<= replacement;
  EXPECT_EQ(*this->extract(any), replacement);
}

TYPED_TEST(OdometryAnyTest, EncodedValueIsDecodedOnceAndReEncodedEqual) {
  CORBA::Any sent;
  sent <<= TypeParam::sample();

  std::unique_ptr<CORBA::Any> received = throughStream(sent);
  CORBA::TypeCode_var receivedType = received->type();
  EXPECT_TRUE(receivedType->equivalent(TypeParam::typeCode()));
  const auto* decoded = this->extract(*received);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded, TypeParam::sample());
  EXPECT_EQ(this->extract(*received), decoded);

  // The decoded record is the one the `any` encodes when it is passed on again.
  std::unique_ptr<CORBA::Any> forwarded = throughStream(*received);
  EXPECT_EQ(*this->extract(*forwarded), TypeParam::sample());
}

TYPED_TEST(OdometryAnyTest, CopiedAnyHoldsItsOwnEqualRecord) {
  CORBA::Any any;
  any <<= TypeParam::sample();
  CORBA::Any copy(any);
  const auto* original = this->extract(any);
  const auto* copied = this->extract(copy);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, original);
  EXPECT_EQ(*copied, *original);
}

// The `any`'s own type code and the public constant must both describe the record, and the type of
// `tm` must be the library's RTC::Time, or a peer built from the IDL would not accept our values.
TYPED_TEST(OdometryAnyTest, TypeCodeDescribesTheRecord) {
  CORBA::Any any;
  any <<= TypeParam::sample();
  CORBA::TypeCode_var carried = any.type();
  ASSERT_FALSE(CORBA::is_nil(TypeParam::typeCode()));
  EXPECT_TRUE(carried->equal(TypeParam::typeCode()));

  for (CORBA::TypeCode_ptr tc : {carried.in(), TypeParam::typeCode()}) {
    SCOPED_TRACE(tc == carried.in() ? "any.type()" : "public constant");
    EXPECT_EQ(tc->kind(), CORBA::tk_struct);
    EXPECT_STREQ(tc->id(), TypeParam::kRepositoryId);
    EXPECT_STREQ(tc->name(), TypeParam::kName);

    std::vector<std::string> names = {"tm"};
    for (const std::string& name : TypeParam::doubleNames()) names.push_back(name);
    ASSERT_EQ(tc->member_count(), names.size());
    for (CORBA::ULong i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i], tc->member_name(i)) << "member " << i;
      CORBA::TypeCode_var member = tc->member_type(i);
      if (i > 0) {
        EXPECT_EQ(member->kind(), CORBA::tk_double) << names[i];
      }
    }

    CORBA::TypeCode_var time = tc->member_type(0);
    EXPECT_TRUE(time->equal(RTC::_tc_Time));
    EXPECT_STREQ(time->id(), "IDL:RTC/Time:1.0");
    EXPECT_STREQ(time->name(), "Time");
    ASSERT_EQ(time->member_count(), 2u);
    EXPECT_STREQ(time->member_name(0), "sec");
    EXPECT_STREQ(time->member_name(1), "nsec");
    for (CORBA::ULong i = 0; i < 2; ++i) {
      CORBA::TypeCode_var field = time->member_type(i);
      EXPECT_EQ(field->kind(), CORBA::tk_ulong);
    }
  }
  EXPECT_FALSE(TypeParam::typeCode()->equivalent(TypeParam::Other::typeCode()));
}

TYPED_TEST(OdometryAnyTest, WrongTypeExtractionFailsAndLeavesThePointer) {
  using Record = typename TypeParam::Record;
  using OtherRecord = typename TypeParam::Other::Record;
  struct Row {
    const char* holds;
    std::function<std::unique_ptr<CORBA::Any>()> make;
  };
  const std::vector<Row> rows = {
      {"the other record",
       [] {
         auto any = std::make_unique<CORBA::Any>();
         *any <<= TypeParam::Other::sample();
         return any;
       }},
      {"the other record, still encoded",
       [] {
         CORBA::Any sent;
         sent <<= new OtherRecord(TypeParam::Other::sample());
         return throughStream(sent);
       }},
      {"a long",
       [] {
         auto any = std::make_unique<CORBA::Any>();
         *any <<= CORBA::Long(42);
         return any;
       }},
      {"nothing", [] { return std::make_unique<CORBA::Any>(); }},
  };

  Record marker = TypeParam::sample();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.holds);
    std::unique_ptr<CORBA::Any> any = row.make();
    const Record* constOut = &marker;
    EXPECT_FALSE(*any >>= constOut);
    EXPECT_EQ(constOut, &marker);
    Record* out = &marker;
    EXPECT_FALSE(*any >>= out);
    EXPECT_EQ(out, &marker);
  }
}

}  // namespace
}  // namespace vantrel_test
