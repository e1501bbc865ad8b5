// The record in and out of a CORBA `any`, locally and across a CDR stream as the ORB does it.
#include <benchmark/benchmark.h>
#include <omniORB4/CORBA.h>

#include "idl/MyDataType.h"
#include "port/SamplePut.h"

namespace {

RTC::TimedOdometry sample() {
  RTC::TimedOdometry s{};
  s.tm.sec = 1;
  s.tm.nsec = 2;
  s.x = 3;
  s.y = 4;
  s.theta = 0.5;
  return s;
}

// As the out-port's consumer does per push: an `any` on the stack, the record copied in.
void BM_AnyInsert(benchmark::State& state) {
  const RTC::TimedOdometry s = sample();
  for (auto _ : state) {
    CORBA::Any data;
    data <<= s;
    benchmark::DoNotOptimize(&data);
  }
}
BENCHMARK(BM_AnyInsert);

void BM_AnyExtract(benchmark::State& state) {
  CORBA::Any data;
  data <<= sample();
  for (auto _ : state) {
    const RTC::TimedOdometry* s = nullptr;
    benchmark::DoNotOptimize(data >>= s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_AnyExtract);

// Sender's side of a put: insertion, then the `any` (type code and value) into a request stream.
void BM_AnyInsertMarshal(benchmark::State& state) {
  const RTC::TimedOdometry s = sample();
  cdrMemoryStream stream(256);
  for (auto _ : state) {
    stream.rewindPtrs();
    CORBA::Any data;
    data <<= s;
    data >>= stream;
    benchmark::DoNotOptimize(stream.bufSize());
  }
}
BENCHMARK(BM_AnyInsertMarshal);

// The same request arguments, marshalled straight from the sample with a type code held once.
void BM_SamplePutMarshal(benchmark::State& state) {
  const RTC::TimedOdometry s = sample();
  const RTC::MarshalledTypeCode type(CORBA::TypeCode_var(RTC::typeCodeOf<RTC::TimedOdometry>()));
  cdrMemoryStream stream(256);
  for (auto _ : state) {
    stream.rewindPtrs();
    RTC::SamplePutCall<RTC::TimedOdometry> call(s, type, /*oneway=*/false);
    call.marshalArguments(stream);
    benchmark::DoNotOptimize(stream.bufSize());
  }
}
BENCHMARK(BM_SamplePutMarshal);

// Receiver's side: the `any` out of the request stream, then the record out of the `any`.
void BM_AnyUnmarshalExtract(benchmark::State& state) {
  cdrMemoryStream stream(256);
  {
    CORBA::Any data;
    data <<= sample();
    data >>= stream;
  }
  for (auto _ : state) {
    stream.rewindInputPtr();
    CORBA::Any data;
    data <<= stream;
    const RTC::TimedOdometry* s = nullptr;
    benchmark::DoNotOptimize(data >>= s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_AnyUnmarshalExtract);

}  // namespace
