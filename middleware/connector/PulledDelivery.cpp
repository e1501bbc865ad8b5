/*
 * Keeps a per-thread flag that each scope sets and then puts back, so nested scopes unwind
 * correctly.
 */
#include "middleware/connector/PulledDelivery.h"

namespace RTC {
namespace {

thread_local bool t_pulled = false;

}  // namespace

bool isPulledDelivery() { return t_pulled; }

PulledDeliveryScope::PulledDeliveryScope() : outer_(t_pulled) { t_pulled = true; }

PulledDeliveryScope::~PulledDeliveryScope() { t_pulled = outer_; }

}  // namespace RTC
