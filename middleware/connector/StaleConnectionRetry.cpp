#include "middleware/connector/StaleConnectionRetry.h"

namespace RTC {

bool failedOnStaleConnection(const CORBA::SystemException& e) noexcept {
  if (CORBA::COMM_FAILURE::_downcast(&e) != nullptr) {
    return e.completed() == CORBA::COMPLETED_NO ||
           (e.completed() == CORBA::COMPLETED_MAYBE && e.minor() == omni::COMM_FAILURE_WaitingForReply);
  }
  if (CORBA::TRANSIENT::_downcast(&e) != nullptr) {
    // A refused fresh connection means nothing listens there; omniORB reports an expired call
    // timeout as TRANSIENT when so configured, and the peer was reached then, or is frozen.
    return e.completed() == CORBA::COMPLETED_NO && e.minor() != omni::TRANSIENT_ConnectFailed &&
           e.minor() != omni::TRANSIENT_CallTimedout;
  }
  return false;
}

void StaleConnectionRetry::afterFailure(const CORBA::SystemException& e) {
  if (++failures_ == 1) {
    if (!failedOnStaleConnection(e)) throw;
    first_ = std::current_exception();
    return;
  }
  const bool unreachable =
      CORBA::COMM_FAILURE::_downcast(&e) != nullptr || CORBA::TRANSIENT::_downcast(&e) != nullptr;
  if (!unreachable) throw;
  if (failures_ >= kMaxStaleConnectionAttempts || !failedOnStaleConnection(e)) {
    std::rethrow_exception(first_);
  }
}

}  // namespace RTC
