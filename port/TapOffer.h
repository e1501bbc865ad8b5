#pragma once

// The sample type's `any` operators are global: they must be visible before the templates below.
#include "idl/MyDataType.h"

#include <omniORB4/CORBA.h>

#include <string>
#include <type_traits>
#include <utility>

#include "middleware/tap/TapPoint.h"

namespace RTC {

// A type that taps can carry: it has CDR operators and a type code. Ports of other types (plain test
// records) simply show nothing to a tap.
template <class T, class = void>
struct TapEncodable : std::false_type {};
template <class T>
struct TapEncodable<T, std::void_t<decltype(std::declval<CORBA::Any&>() <<= std::declval<const T&>())>>
    : CdrWritable<T> {};

// The repository id of a sample type, as its `any` type code gives it; empty for a type without one.
template <class T>
std::string sampleRepositoryId() {
  if constexpr (TapEncodable<T>::value) {
    CORBA::Any probe;
    probe <<= T{};
    CORBA::TypeCode_var type = probe.type();
    return type->id();
  } else {
    return std::string();
  }
}

// Tells the tap point what its port carries: the repository id and the size of an encapsulated
// default sample. Nothing for a type without CDR operators.
template <class T>
void describeTapSample(TapPoint& point) {
  if constexpr (TapEncodable<T>::value) {
    cdrEncapsulationStream stream;
    T{} >>= stream;
    point.setSampleType(sampleRepositoryId<T>(), stream.bufSize());
  } else {
    point.setSampleType(std::string(), 0);
  }
}

}  // namespace RTC
