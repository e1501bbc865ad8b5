#pragma once

// The sample type's `any` operators are global and applied to a dependent type below: include the
// data type header first.
#include "idl/MyDataType.h"

#include <cstring>
#include <memory>
#include <type_traits>

#include "middleware/port/ShmInPortProvider.h"
#include "middleware/tap/TapPoint.h"
#include "port/AnyTypeCode.h"
#include "port/BufferBase.h"
#include "port/TapOffer.h"

namespace RTC {

// The typed half of the in-port's shared-memory provider: a sample out of the ring is written
// into the port's buffer, offered to the port's taps and counted exactly as InPortCorbaProvider's
// put() does it. The sample travels as its bytes, so its type must be trivially copyable; the type
// tag (name and size) keeps a writer of another layout out.
//
// Ownership: the port object owns it; the buffer and the tap point are lent and outlive it (the
// destructor stops every reader thread before they could be touched again).
template <class T>
class InPortShmProvider : public ShmInPortProvider {
  static_assert(std::is_trivially_copyable_v<T>, "a sample crosses shared memory as its bytes");

 public:
  InPortShmProvider(BufferBase<T>& buffer, std::shared_ptr<TapPoint> tap)
      : ShmInPortProvider(sizeof(T), shmTypeTag(CORBA::TypeCode_var(typeCodeOf<T>())->name(), sizeof(T))),
        buffer_(buffer),
        tap_(std::move(tap)) {
    CORBA::TypeCode_var type = typeCodeOf<T>();
    setDataType(type->name());
  }
  // The readers go first: their threads call deliver().
  ~InPortShmProvider() override { stopReaders(); }

 protected:
  ShmRing::Answer deliver(const void* payload) override {
    T sample;
    std::memcpy(static_cast<void*>(&sample), payload, sizeof(T));
    offerToTaps(*tap_, sample);
    if (buffer_.write(sample)) {
      this->notifyReceived();
      return ShmRing::Answer::stored;
    }
    this->notifyRefused();
    return ShmRing::Answer::refused;
  }

 private:
  BufferBase<T>& buffer_;
  const std::shared_ptr<TapPoint> tap_;
};

}  // namespace RTC
