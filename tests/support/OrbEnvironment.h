#pragma once

#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>

namespace vantrel_test {

// One ORB for a whole test binary (omniORB does not take repeated ORB_init/destroy well), on
// 127.0.0.1 at a port the system picks, with every call bounded so that a test that goes wrong fails
// instead of hanging. Also installs it as the middleware's OrbContext, so port objects can be made
// without a manager. Register with ::testing::AddGlobalTestEnvironment, or link
// vantrel_test_orb_main which does.
class OrbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  // Every reference and POA handed out must have been released by then.
  void TearDown() override;

  // Lent, valid between SetUp and TearDown.
  static CORBA::ORB_ptr orb();
  static PortableServer::POA_ptr rootPoa();
};

}  // namespace vantrel_test
