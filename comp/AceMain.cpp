/*
 * Runs the program body while ACE is initialised, holding its result until finalisation is done.
 */
#include "comp/AceMain.h"

#if !defined(ACE_HAS_NONSTATIC_OBJECT_MANAGER)
int ACE_Main_Base::run(int argc, char* argv[]) {
  ACE::init();
  const int result = run_i(argc, argv);
  ACE::fini();
  return result;
}
#endif
