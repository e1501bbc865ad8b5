#include "middleware/orb/CallerAddress.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/omniInterceptors.h>

#include <atomic>
#include <cstring>

namespace RTC {
namespace {

// Set by the hook in the ORB thread that is about to dispatch a connect, read by its upcall in the
// same thread; any other request on the thread clears it. The hook runs for every request, the
// puts included, so it copies the address only for the one operation that records it.
thread_local std::string currentCaller;

CORBA::Boolean noteCaller(omni::omniInterceptors::serverReceiveRequest_T::info_T& info) {
  const char* operation = info.operation();
  if (operation != nullptr && std::strcmp(operation, "connect") == 0) {
    const char* peer = info.peeraddress();
    currentCaller = peer != nullptr ? peer : "";
  } else if (!currentCaller.empty()) {
    currentCaller.clear();
  }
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
