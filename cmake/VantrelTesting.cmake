find_package(GTest REQUIRED)
include(GoogleTest)

# vantrel_add_test(<name> SOURCES a.cpp ... LIBS lib ... [LABEL unit|system] [TIMEOUT seconds]
#                  [PROPERTIES name value ...])
#
# One executable per test file group; every case becomes a CTest test with its own timeout so that
# a hung case fails instead of holding CI.
function(vantrel_add_test name)
  cmake_parse_arguments(ARG "ORB_MAIN" "LABEL;TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  vantrel_warnings(${name})
  # ORB_MAIN: main() starts one in-process ORB for the binary (tests/support/OrbEnvironment.h).
  if(ARG_ORB_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vantrel_test_orb_main GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vantrel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES}
    DISCOVERY_TIMEOUT 30)
endfunction()
