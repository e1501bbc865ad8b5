#pragma once

#include <omniORB4/CORBA.h>

#include "DataPort.hh"

namespace RTC {

// Keeps a consumer's peer: the untyped reference the connector properties deliver (and that
// disconnection compares), and the same peer narrowed to its interface, through which the
// consumer calls it. Each field owns at most one reference count of its object and gives it back
// exactly once: on replacement, on releaseObject() or on destruction.
//
// Threads: no lock. One thread at a time uses a holder; a borrowed reference is used only while
// no other call replaces or releases it. A copy holds its own reference and is independent.
class CorbaConsumerBase {
 public:
  CorbaConsumerBase() = default;
  virtual ~CorbaConsumerBase();

  CorbaConsumerBase(const CorbaConsumerBase&) = delete;
  CorbaConsumerBase& operator=(const CorbaConsumerBase&) = delete;

  // obj is borrowed: the holder stores a duplicate, so the caller keeps its own reference. A nil
  // obj returns false and changes nothing.
  virtual bool setObject(CORBA::Object_ptr obj);
  // Lent, not duplicated: the caller must not release it. Nil when empty.
  virtual CORBA::Object_ptr getObject() const;
  virtual void releaseObject();

 private:
  CORBA::Object_var object;
};

// The holder for one port interface: Interface is the IDL interface class, ObjRefPtr its
// reference pointer and ObjRefVar its owning reference type, whose helper duplicates and releases.
template <class Interface, class ObjRefPtr, class ObjRefVar>
class CorbaConsumer : public CorbaConsumerBase {
 public:
  CorbaConsumer() = default;
  // The copy shares the source's peer with a reference of its own: typed only, so its getObject()
  // is nil until setObject() is called on it.
  CorbaConsumer(const CorbaConsumer& other);
  CorbaConsumer& operator=(const CorbaConsumer&) = delete;
  ~CorbaConsumer() override = default;

  // As the base, then narrows the stored object. True only when the object supports Interface;
  // otherwise the untyped reference is kept and the typed one is nil. An ORB exception raised by
  // the narrowing reaches the caller, the new untyped and the previous typed reference in place.
  bool setObject(CORBA::Object_ptr obj) override;
  void releaseObject() override;

  // Lent, not duplicated. Nil when empty and after a failed narrowing.
  ObjRefPtr getTypedObject() const { return typedObject.in(); }

 private:
  ObjRefVar typedObject;  // destroyed, and so released, before the base's untyped reference
};

template <class Interface, class ObjRefPtr, class ObjRefVar>
CorbaConsumer<Interface, ObjRefPtr, ObjRefVar>::CorbaConsumer(const CorbaConsumer& other)
    : CorbaConsumerBase(), typedObject(Interface::_nil()) {
  // Var-to-var assignment duplicates through the interface's helper.
  typedObject = other.typedObject;
}

template <class Interface, class ObjRefPtr, class ObjRefVar>
bool CorbaConsumer<Interface, ObjRefPtr, ObjRefVar>::setObject(CORBA::Object_ptr obj) {
  if (!CorbaConsumerBase::setObject(obj)) {
    return false;
  }
  // _narrow returns a new reference, which typedObject adopts as its one count.
  typedObject = Interface::_narrow(CorbaConsumerBase::getObject());
  return !CORBA::is_nil(typedObject.in());
}

template <class Interface, class ObjRefPtr, class ObjRefVar>
void CorbaConsumer<Interface, ObjRefPtr, ObjRefVar>::releaseObject() {
  CorbaConsumerBase::releaseObject();
  typedObject = Interface::_nil();
}

extern template class CorbaConsumer<InPortAny, InPortAny_ptr, InPortAny_var>;
extern template class CorbaConsumer<OutPortAny, OutPortAny_ptr, OutPortAny_var>;

}  // namespace RTC
