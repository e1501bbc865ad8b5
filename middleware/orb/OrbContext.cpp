/*
 * Keeps one process-wide pair of ORB and root POA references behind a mutex. The getters duplicate
 * under that lock, so a clear() in another thread cannot release a reference while it is being
 * copied.
 */
#include "middleware/orb/OrbContext.h"

#include "middleware/base/Mutex.h"

namespace RTC {
namespace {

struct State {
  Mutex mutex;
  CORBA::ORB_var orb VANTREL_GUARDED_BY(mutex);
  PortableServer::POA_var rootPOA VANTREL_GUARDED_BY(mutex);
};

State& state() {
  static State* s = new State;  // never destroyed: references are released by clear()
  return *s;
}

}  // namespace

void OrbContext::set(CORBA::ORB_ptr orb, PortableServer::POA_ptr rootPOA) {
  State& s = state();
  MutexLock lock(s.mutex);
  // Assigning to a _var releases the reference it held before, so calling set() again leaks
  // nothing.
  s.orb = CORBA::ORB::_duplicate(orb);
  s.rootPOA = PortableServer::POA::_duplicate(rootPOA);
}

void OrbContext::clear() {
  State& s = state();
  MutexLock lock(s.mutex);
  s.orb = CORBA::ORB::_nil();
  s.rootPOA = PortableServer::POA::_nil();
}

CORBA::ORB_ptr OrbContext::orb() {
  State& s = state();
  MutexLock lock(s.mutex);
  return CORBA::ORB::_duplicate(s.orb.in());
}

PortableServer::POA_ptr OrbContext::rootPOA() {
  State& s = state();
  MutexLock lock(s.mutex);
  return PortableServer::POA::_duplicate(s.rootPOA.in());
}

}  // namespace RTC
