// The CDR form of the records, checked against octets laid out here by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "idl/MyDataType.h"
#include "unit/idl/OdometryRecords.h"

namespace vantrel_test {
namespace {

// The 16-bit value 1 is stored as octets 1, 0 on a little-endian host and 0, 1 on a big-endian
// one, so the first octet decides.
const bool kHostIsLittleEndian = [] {
  const std::uint16_t probe = 1;
  std::uint8_t first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}();

// Shifts make the result independent of the host: 0x01020304 gives 04 03 02 01 in little-endian
// order and 01 02 03 04 in big-endian order.
void appendULong(std::vector<int>& out, std::uint32_t value, bool littleEndian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = littleEndian ? 8 * i : 8 * (3 - i);
    out.push_back(static_cast<int>((value >> shift) & 0xffu));
  }
}

// The copy comes out in host order, so it is reversed only when the wanted order differs.
void appendDouble(std::vector<int>& out, CORBA::Double value, bool littleEndian) {
  std::uint8_t octets[8];
  std::memcpy(octets, &value, 8);
  if (littleEndian != kHostIsLittleEndian) std::reverse(octets, octets + 8);
  out.insert(out.end(), octets, octets + 8);
}

// Lies outside 0 to 255, so it cannot be confused with a real octet; this is why the expected
// octets are kept as int.
constexpr int kAnyOctet = -1;

// The record as a peer expects it: tm.sec, tm.nsec, `gap` octets of any value, then the doubles.
template <typename T>
std::vector<int> expectedOctets(const typename T::Record& r, bool littleEndian, int gap) {
  std::vector<int> out;
  appendULong(out, r.tm.sec, littleEndian);
  appendULong(out, r.tm.nsec, littleEndian);
  out.insert(out.end(), gap, kAnyOctet);
  for (CORBA::Double d : T::doubles(r)) appendDouble(out, d, littleEndian);
  return out;
}

template <typename T>
class OdometryCdrTest : public ::testing::Test {};

TYPED_TEST_SUITE(OdometryCdrTest, BothRecords, RecordNames);

TYPED_TEST(OdometryCdrTest, LayoutMatchesHandLaidOctetsInBothByteOrders) {
  using Record = typename TypeParam::Record;
  struct Row {
    bool littleEndian;
    bool startFourPastAligned;
    std::size_t recordSize;
    int gapBeforeFirstDouble;
  };
  // Doubles are aligned to 8. From position 0 the two time fields end at 8 and no gap is needed;
  // from position 4 they end at 12, so 4 octets of padding lead to 16. The record size includes
  // this padding but not the leading four octets.
  const std::vector<Row> rows = {
      {true, false, TypeParam::kAlignedSize, 0},
      {true, true, TypeParam::kOffsetSize, 4},
      {false, false, TypeParam::kAlignedSize, 0},
      {false, true, TypeParam::kOffsetSize, 4},
  };
  const Record record = TypeParam::sample();
  const CORBA::ULong lead = 0xa5b6c7d8u;

  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << (row.littleEndian ? "little" : "big") << "-endian, "
                 << (row.startFourPastAligned ? "4 past" : "at") << " an 8-aligned position");
    cdrMemoryStream stream;
    // Takes the wanted byte order, not whether to swap, and must be set before anything is
    // written.
    stream.setByteSwapFlag(row.littleEndian);
    const std::size_t start = row.startFourPastAligned ? 4 : 0;
    if (row.startFourPastAligned) lead >>= stream;
    record >>= stream;

    ASSERT_EQ(stream.bufSize(), start + row.recordSize);
    const auto* octets = static_cast<const std::uint8_t*>(stream.bufPtr());
    const std::vector<int> expected =
        expectedOctets<TypeParam>(record, row.littleEndian, row.gapBeforeFirstDouble);
    ASSERT_EQ(expected.size(), row.recordSize);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Padding has no defined content, so only its length is checked, through the sizes above.
      if (expected[i] != kAnyOctet) {
        EXPECT_EQ(octets[start + i], expected[i]) << "octet " << i << " of the record";
      }
    }

    stream.rewindInputPtr();
    CORBA::ULong leadBack = 0;
    // The lead has to be read back first, or the record would be decoded from the wrong position
    // and with the wrong alignment.
    if (row.startFourPastAligned) {
      leadBack <<= stream;
      EXPECT_EQ(leadBack, lead);
    }
    Record back;
    back <<= stream;
    EXPECT_EQ(back, record);
  }
}

// A short stream must surface as the ORB's own MARSHAL, not as a record made of garbage.
TYPED_TEST(OdometryCdrTest, ShortStreamThrowsMarshal) {
  using Record = typename TypeParam::Record;
  cdrMemoryStream full;
  TypeParam::sample() >>= full;
  // Guards the copy below, which reads exactly this many octets from the stream.
  ASSERT_EQ(full.bufSize(), TypeParam::kAlignedSize);

  // Copied into 8-aligned storage: the stream aligns against the buffer's address.
  std::vector<CORBA::Double> storage(TypeParam::kAlignedSize / 8);
  std::memcpy(storage.data(), full.bufPtr(), TypeParam::kAlignedSize);
  // The storage holds the whole record and only the stated length cuts it: 0 fails at the first
  // field, 7 lacks the last octet of nsec, and one less than the full size lacks the last octet of
  // the final double.
  for (std::size_t length : {std::size_t{0}, std::size_t{7}, TypeParam::kAlignedSize - 1}) {
    SCOPED_TRACE(::testing::Message() << length << " octets");
    cdrMemoryStream truncated(storage.data(), length);
    Record record;
    EXPECT_THROW(record <<= truncated, CORBA::MARSHAL);
  }
}

}  // namespace
}  // namespace vantrel_test
