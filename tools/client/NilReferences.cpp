/*
 * Calls _nil() once per interface and drops the results, since the call itself does the creating.
 */
#include "tools/client/NilReferences.h"

#include "Directory.hh"
#include "Port.hh"
#include "RTObject.hh"

namespace vantrel::tools {

void prepareNilReferences() {
  (void)RTC::RTObject::_nil();
  (void)RTC::Port::_nil();
  (void)RTC::Directory::_nil();
}

}  // namespace vantrel::tools
