#pragma once

// The process entry wrapper. ACE declares ACE_Main_Base only where it runs a non-static object
// manager; Debian's ACE keeps the static one and leaves it out, so we give the same class here with
// the same contract: run() brackets the run hook with ACE's initialisation and finalisation.

#include <ace/Init_ACE.h>
#include <ace/OS_main.h>

#if !defined(ACE_HAS_NONSTATIC_OBJECT_MANAGER)
class ACE_Main_Base {
 public:
  ACE_Main_Base() = default;
  virtual ~ACE_Main_Base() = default;

  // Calls run_i(argc, argv) between ACE::init() and ACE::fini() and returns its result.
  int run(int argc, char* argv[]);

  // The program body.
  virtual int run_i(int argc, char* argv[]) = 0;
};
#endif
