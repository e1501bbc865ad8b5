/*
 * Calls _nil() for RTObject, Port and Directory in turn, discarding each returned reference.
 */
#include "tools/mwctl/NilReferences.h"

#include "Directory.hh"
#include "Port.hh"
#include "RTObject.hh"

namespace mwctl {

void prepareNilReferences() {
  (void)RTC::RTObject::_nil();
  (void)RTC::Port::_nil();
  (void)RTC::Directory::_nil();
}

}  // namespace mwctl
