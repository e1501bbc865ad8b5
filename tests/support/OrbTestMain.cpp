/*
 * Runs the linked tests with one ORB environment around them all.
 */
#include <gtest/gtest.h>

#include "support/OrbEnvironment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vantrel_test::OrbEnvironment);
  return RUN_ALL_TESTS();
}
