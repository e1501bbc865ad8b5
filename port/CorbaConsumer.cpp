#include "port/CorbaConsumer.h"

namespace RTC {

CorbaConsumerBase::~CorbaConsumerBase() = default;

bool CorbaConsumerBase::setObject(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj)) {
    return false;
  }
  // The duplicate is taken before the var releases what it held, so setting the object already
  // held never drops its last count.
  object = CORBA::Object::_duplicate(obj);
  return true;
}

CORBA::Object_ptr CorbaConsumerBase::getObject() const { return object.in(); }

void CorbaConsumerBase::releaseObject() { object = CORBA::Object::_nil(); }

template class CorbaConsumer<InPortAny, InPortAny_ptr, InPortAny_var>;
template class CorbaConsumer<OutPortAny, OutPortAny_ptr, OutPortAny_var>;

}  // namespace RTC
