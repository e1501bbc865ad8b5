#include "port/OnewayPut.h"

#include <omniORB4/callDescriptor.h>

namespace RTC {
namespace {

// The same request as the stub's put(), but sent as oneway: the peer's ORB sees response_expected
// false and sends nothing back. The operation is two-way in the interface, so no stub offers this.
class OnewayPutCall : public omniCallDescriptor {
 public:
  explicit OnewayPutCall(const CORBA::Any& data)
      : omniCallDescriptor(&callLocally, "put", sizeof "put", /*oneway=*/1, kNoUserExceptions, 0,
                           /*is_upcall=*/0),
        data_(data) {}

  void marshalArguments(cdrStream& stream) override { data_ >>= stream; }

 private:
  static constexpr const char* const kNoUserExceptions[] = {nullptr};

  // A collocated peer: the servant is called with the caller's `any`, as the stub would.
  static void callLocally(omniCallDescriptor* descriptor, omniServant* servant) {
    auto* call = static_cast<OnewayPutCall*>(descriptor);
    auto* peer = static_cast<_impl_InPortAny*>(servant->_ptrToInterface(InPortAny::_PD_repoId));
    peer->put(call->data_);
  }

  const CORBA::Any& data_;
};

}  // namespace

void putOneway(InPortAny_ptr peer, const CORBA::Any& data) {
  OnewayPutCall call(data);
  peer->_invoke(call);
}

}  // namespace RTC
