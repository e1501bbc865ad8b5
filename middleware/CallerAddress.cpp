#include "middleware/CallerAddress.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/omniInterceptors.h>

#include <atomic>

namespace RTC {
namespace {

// Set by the hook in the ORB thread that is about to dispatch a request, read by the upcall in
// the same thread; the next request on the thread replaces it.
thread_local std::string currentCaller;

CORBA::Boolean noteCaller(omni::omniInterceptors::serverReceiveRequest_T::info_T& info) {
  const char* peer = info.peeraddress();
  currentCaller = peer != nullptr ? peer : "";
  return true;
}

std::atomic<bool> installed{false};

}  // namespace

std::string callerAddress() { return currentCaller; }

void recordCallerAddresses() {
  if (installed.exchange(true)) return;
  omniORB::getInterceptors()->serverReceiveRequest.add(noteCaller);
}

}  // namespace RTC
