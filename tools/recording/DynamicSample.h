#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>
#include <omniORB4/dynAny.h>

#include "BasicTypes.hh"

namespace vantrel::tools {

// One member of a sample, as a line of text shows it: "tm.sec" = "12", "path[2].x" = "0.5".
struct SampleField {
  std::string name;
  std::string value;
};

// Samples of a data type known only by its type code (a port's, as its tap hands it out), read and
// written through the ORB's DynAny: from a tap's CORBA encapsulation, to and from the payload that
// recordings hold (00 01 00 00, then plain CDR little endian aligned from the octet after that
// header), to member=value text and back.
//
// Owner: one thread. Construction throws std::invalid_argument, with one line naming the member,
// for a type the codec cannot carry (see idlOfTypeCode).
class DynamicSampleCodec {
 public:
  DynamicSampleCodec(CORBA::ORB_ptr orb, CORBA::TypeCode_ptr type);

  DynamicSampleCodec(const DynamicSampleCodec&) = delete;
  DynamicSampleCodec& operator=(const DynamicSampleCodec&) = delete;

  CORBA::TypeCode_ptr type() const { return type_.in(); }  // lent
  const std::string& schemaName() const { return schemaName_; }
  const std::string& schemaIdl() const { return schemaIdl_; }

  // False, with a reason, when the octets are not one whole sample of the type.
  bool fromEncapsulation(const std::uint8_t* data, std::size_t size, CORBA::Any& out,
                         std::string& reason) const;
  bool fromPayload(const std::uint8_t* data, std::size_t size, CORBA::Any& out, std::string& reason) const;
  std::vector<std::uint8_t> toPayload(const CORBA::Any& sample) const;

  // Every member in declaration order; an empty sequence shows as "name" = "[]".
  std::vector<SampleField> fields(const CORBA::Any& sample) const;
  // A default (zero) sample with the named members set ("v=0.5", "tm.sec=3", "path[1].x=2": a
  // sequence grows to the index). Throws std::invalid_argument naming the member that does not
  // exist or the value that does not convert, with the members there are.
  CORBA::Any fromAssignments(const std::vector<std::string>& assignments) const;

  // The stamp of a sample, in nanoseconds: its first member of type RTC::Time; 0 when it has none.
  std::uint64_t stampNs(const CORBA::Any& sample) const;
  // The sample with that member set to `stamp`; the sample as it was when the type has none.
  CORBA::Any restamped(const CORBA::Any& sample, const RTC::Time& stamp) const;
  // The name of that member ("tm"); empty when the type has none.
  const std::string& stampMember() const { return stampName_; }

 private:
  DynamicAny::DynAny_ptr dynOf(const CORBA::Any& sample) const;

  DynamicAny::DynAnyFactory_var factory_;
  CORBA::TypeCode_var type_;
  std::string schemaName_;
  std::string schemaIdl_;
  int stampMember_ = -1;
  std::string stampName_;  // index of the RTC::Time member, -1 when none
};

// "tm.sec=3 tm.nsec=4 v=0.5 w=-0.1": one line, control characters of strings escaped.
std::string fieldsLine(const std::vector<SampleField>& fields);

// The DynAny factory of `orb`, which every codec of the process shares.
DynamicAny::DynAnyFactory_ptr dynAnyFactory(CORBA::ORB_ptr orb);

}  // namespace vantrel::tools
