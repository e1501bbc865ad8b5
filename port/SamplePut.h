#pragma once

// The sample type's `any` operators are global and applied to a dependent type below: include the
// data type header before this one.
#include <omniORB4/CORBA.h>
#include <omniORB4/callDescriptor.h>

#include <vector>

#include "DataPort.hh"
#include "middleware/connector/StaleConnectionRetry.h"
#include "port/AnyTypeCode.h"

namespace RTC {

// A type code marshalled once for each byte order and copied into every request after that:
// marshalling it is most of what writing an `any` of a small record costs. A type code's bytes
// depend on nothing but the byte order once its start is aligned to 4 (its contents are an
// encapsulation, aligned from its own start), so the copy is what the ORB would have written.
// Immutable once made: any thread may use it.
class MarshalledTypeCode {
 public:
  explicit MarshalledTypeCode(CORBA::TypeCode_ptr type);

  void marshal(cdrStream& stream) const {
    const std::vector<CORBA::Octet>& bytes = stream.marshal_byte_swap() == swapOfFirst_ ? first_ : second_;
    stream.alignOutput(omni::ALIGN_4);
    stream.put_octet_array(bytes.data(), static_cast<int>(bytes.size()));
  }

 private:
  std::vector<CORBA::Octet> first_;   // in the memory stream's default byte order
  std::vector<CORBA::Octet> second_;  // in the other one
  CORBA::Boolean swapOfFirst_ = false;
};

// One put() of a sample to a peer's in-port, marshalled straight from the sample: the request
// carries the `any` the stub would send (the type code, then the value), but no `any` is built, so
// a put allocates nothing of its own. `type` is the sample type's code, marshalled once; the caller
// holds it for as long as the call runs.
//
// Two-way, the call is the stub's put(): it returns when the peer's reply is in and raises what
// the peer or the connection raised. Oneway, the request asks for no reply and the call returns once
// the ORB has written it to the peer's connection: a dead connection or endpoint still raises
// COMM_FAILURE or TRANSIENT, a connection to a peer that stopped reading waits up to the
// reference's call timeout, but an exception the peer's put() raises, or a peer that dies after the
// request reached its socket, is never seen by the caller.
//
// A peer in this process is called directly, in the caller's thread, with an `any` made for it.
// Threads: any; the peer reference and the type code may be shared by several callers at once.
template <class T>
class SamplePutCall : public omniCallDescriptor {
 public:
  SamplePutCall(const T& sample, const MarshalledTypeCode& type, bool oneway)
      : omniCallDescriptor(&callLocally, "put", sizeof "put", oneway, kNoUserExceptions, 0, /*is_upcall=*/0),
        sample_(sample),
        type_(type) {}

  void marshalArguments(cdrStream& stream) override {
    type_.marshal(stream);
    sample_ >>= stream;
  }

 private:
  static constexpr const char* const kNoUserExceptions[] = {nullptr};

  static void callLocally(omniCallDescriptor* descriptor, omniServant* servant) {
    auto* call = static_cast<SamplePutCall*>(descriptor);
    CORBA::Any data;
    data <<= call->sample_;
    static_cast<_impl_InPortAny*>(servant->_ptrToInterface(InPortAny::_PD_repoId))->put(data);
  }

  const T& sample_;
  const MarshalledTypeCode& type_;
};

// Sends one sample to the peer: a SamplePutCall, made once more on another connection for as long
// as it failed on one that the ORB had cached to a process since replaced (StaleConnectionRetry's
// rules: such a failure is no failure of the connector). Raises what the last attempt that counts
// raised.
template <class T>
void putSample(InPortAny_ptr peer, const T& sample, const MarshalledTypeCode& type, bool oneway) {
  StaleConnectionRetry retry;
  for (;;) {
    try {
      SamplePutCall<T> call(sample, type, oneway);
      peer->_invoke(call);
      return;
    } catch (const CORBA::SystemException& e) {
      retry.afterFailure(e);
    }
  }
}

}  // namespace RTC
