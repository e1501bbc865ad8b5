#pragma once

// One ORB for the whole test binary: omniORB does not take repeated ORB_init/destroy well.
// It listens on 127.0.0.1 only, on a port the system picks, and bounds every call so that a test
// that goes wrong fails instead of hanging.

#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>

namespace vantrel_test {

class OrbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  // Shuts the ORB down; every reference and POA handed out must have been released by then.
  void TearDown() override;

  // Lent, valid between SetUp and TearDown.
  static CORBA::ORB_ptr orb();
  static PortableServer::POA_ptr rootPoa();
};

}  // namespace vantrel_test
