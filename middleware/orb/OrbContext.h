#pragma once

#include <omniORB4/CORBA.h>

namespace RTC {

// The process's ORB and root POA, for the parts of the middleware that activate servants.
// The manager sets them after ORB start-up and clears them before the ORB is destroyed; tests that
// run ports without a manager set their own.
class OrbContext {
 public:
  // Duplicates both references. Thread-safe.
  static void set(CORBA::ORB_ptr orb, PortableServer::POA_ptr rootPOA);
  static void clear();

  // New references (the caller releases them; a _var does); nil when unset.
  static CORBA::ORB_ptr orb();
  static PortableServer::POA_ptr rootPOA();
};

}  // namespace RTC
