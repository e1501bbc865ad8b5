/*
 * Marshals a type code twice at construction, once per byte order, so that marshal() only has to
 * pick the buffer whose swap flag matches the stream's.
 */
#include "port/SamplePut.h"

namespace RTC {
namespace {

std::vector<CORBA::Octet> bytesOf(const cdrMemoryStream& stream) {
  const auto* begin = static_cast<const CORBA::Octet*>(stream.bufPtr());
  return std::vector<CORBA::Octet>(begin, begin + stream.bufSize());
}

}  // namespace

MarshalledTypeCode::MarshalledTypeCode(CORBA::TypeCode_ptr type) {
  cdrMemoryStream first;
  CORBA::TypeCode::marshalTypeCode(type, first);
  first_ = bytesOf(first);
  swapOfFirst_ = first.marshal_byte_swap();

  // setByteSwapFlag() takes the byte order wanted (little-endian or not): the other one.
  cdrMemoryStream bigEndian;
  bigEndian.setByteSwapFlag(/*littleendian=*/0);
  const bool otherIsBigEndian = bigEndian.marshal_byte_swap() != swapOfFirst_;
  cdrMemoryStream second;
  // If big-endian has the same swap flag as the first stream, first_ already holds it and 1 asks
  // for little-endian.
  second.setByteSwapFlag(otherIsBigEndian ? 0 : 1);
  CORBA::TypeCode::marshalTypeCode(type, second);
  second_ = bytesOf(second);
}

}  // namespace RTC
