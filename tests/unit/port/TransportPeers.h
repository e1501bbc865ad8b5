#pragma once

// Peers and helpers for the transport tests: odometry samples that show a torn copy, small servants
// of the two port interfaces that record or script what they are asked, references to a peer that
// is not there, and connector property lists.

#include "idl/MyDataType.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DataPort.hh"
#include "SDOPackage.hh"
#include "middleware/base/NVUtil.h"
#include "support/OrbEnvironment.h"
#include "support/WaitFor.h"

namespace transporttest {

// Every field derives from seq, so a sample mixed from two writes is detectable (isWhole).
inline RTC::TimedOdometry odometry(std::uint32_t seq) {
  RTC::TimedOdometry sample{};
  sample.tm.sec = seq;
  sample.tm.nsec = seq * 10U;
  sample.x = static_cast<double>(seq);
  sample.y = static_cast<double>(seq) * 0.5;
  sample.theta = -static_cast<double>(seq);
  return sample;
}

inline RTC::TimedOdometry zeroOdometry() { return RTC::TimedOdometry{}; }

inline bool isWhole(const RTC::TimedOdometry& s) {
  const double seq = static_cast<double>(s.tm.sec);
  return s.tm.nsec == s.tm.sec * 10U && s.x == seq && s.y == seq * 0.5 && s.theta == -seq;
}

inline std::string describe(const RTC::TimedOdometry& s) {
  return "{tm " + std::to_string(s.tm.sec) + "." + std::to_string(s.tm.nsec) + ", x " + std::to_string(s.x) +
         ", y " + std::to_string(s.y) + ", theta " + std::to_string(s.theta) + "}";
}

inline ::testing::AssertionResult sameOdometry(const RTC::TimedOdometry& actual,
                                               const RTC::TimedOdometry& expected) {
  if (actual.tm.sec == expected.tm.sec && actual.tm.nsec == expected.tm.nsec && actual.x == expected.x &&
      actual.y == expected.y && actual.theta == expected.theta) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << describe(actual) << " is not " << describe(expected);
}

// What an `any` holds, for a test's expectation: the odometry, if that is what it holds.
inline bool odometryIn(const CORBA::Any& any, RTC::TimedOdometry& out) {
  const RTC::TimedOdometry* held = nullptr;
  if (!(any >>= held)) return false;
  out = *held;
  return true;
}

inline CORBA::Any anyOf(const RTC::TimedOdometry& sample) {
  CORBA::Any any;
  any <<= sample;
  return any;
}

// An in-port peer that keeps what it is sent, or raises when told to.
class RecordingInPort : public POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any& data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    if (raise_) throw CORBA::BAD_PARAM();
    RTC::TimedOdometry sample{};
    if (odometryIn(data, sample)) received_.push_back(sample);
  }
  void raiseOnPut() {
    std::lock_guard<std::mutex> lock(mutex_);
    raise_ = true;
  }
  int calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<RTC::TimedOdometry> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  mutable std::mutex mutex_;
  int calls_ = 0;
  bool raise_ = false;
  std::vector<RTC::TimedOdometry> received_;
};

// An out-port peer whose get() returns a copy of a scripted value, or raises when told to.
class ScriptedOutPort : public POA_RTC::OutPortAny {
 public:
  explicit ScriptedOutPort(const CORBA::Any& reply = CORBA::Any()) : reply_(reply) {}
  CORBA::Any* get() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    if (raise_) throw CORBA::BAD_PARAM();
    return new CORBA::Any(reply_);
  }
  void raiseOnGet() {
    std::lock_guard<std::mutex> lock(mutex_);
    raise_ = true;
  }
  int calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  CORBA::Any reply_;
  int calls_ = 0;
  bool raise_ = false;
};

// A servant active in the root POA for the life of this object, unless it goes away earlier.
// Colocated calls run in the caller's thread, so once a test's calls have returned none is running.
template <class Servant, class Interface>
class Activated {
 public:
  using Ref = typename Interface::_var_type;
  using Ptr = typename Interface::_ptr_type;

  explicit Activated(Servant* servant)
      : poa_(PortableServer::POA::_duplicate(vantrel_test::OrbEnvironment::rootPoa())), servant_(servant) {
    id_ = poa_->activate_object(servant_);
    CORBA::Object_var object = poa_->id_to_reference(id_.in());
    ref_ = Interface::_narrow(object.in());
  }
  ~Activated() {
    ref_ = Interface::_nil();
    goAway();
    // The POA drops its hold in an ORB thread once the servant's last call has completed (a call
    // a test held at a gate may still be finishing): wait for that, so that ours is the last hold
    // and the servant is destroyed here, not under an ORB thread.
    vantrel_test::waitFor([this] { return servant_->_refcount_value() <= 1; }, std::chrono::seconds(5),
                          std::chrono::milliseconds(1));
    servant_->_remove_ref();
  }
  Activated(const Activated&) = delete;
  Activated& operator=(const Activated&) = delete;

  // Calls on the reference fail from now on (OBJECT_NOT_EXIST); the servant stays readable.
  void goAway() {
    if (active_) poa_->deactivate_object(id_.in());
    active_ = false;
  }

  Ptr ref() const { return ref_.in(); }
  Servant& servant() const { return *servant_; }

 private:
  PortableServer::POA_var poa_;
  Servant* servant_;
  PortableServer::ObjectId_var id_;
  Ref ref_;
  bool active_ = true;
};

using InPeer = Activated<RecordingInPort, RTC::InPortAny>;
using OutPeer = Activated<ScriptedOutPort, RTC::OutPortAny>;

// A loopback port that nothing listens on: bound by the system, then closed again.
inline int closedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = -1;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// The stringified reference with its type id replaced. A corbaloc reference carries none, so the
// ORB would ask the object itself when a holder narrows it (connector properties hold references
// in their marshalled form); with the id in place the narrowing stays local. Expects the
// little-endian encapsulation that omniORB writes on this machine.
inline std::string withTypeId(const std::string& ior, const std::string& typeId) {
  auto hexOf = [](std::uint32_t value, int bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i, value >>= 8) {
      out += digits[(value >> 4) & 0xf];
      out += digits[value & 0xf];
    }
    return out;
  };
  const std::string body = ior.substr(4);  // after "IOR:"
  if (body.compare(0, 2, "01") != 0) return ior;
  const std::uint32_t oldLength = static_cast<std::uint32_t>(std::stoul(
      body.substr(14, 2) + body.substr(12, 2) + body.substr(10, 2) + body.substr(8, 2), nullptr, 16));
  const std::size_t restAt = ((8 + oldLength + 3) / 4) * 4;  // the profiles, 4-aligned
  std::string out = "IOR:01000000" + hexOf(static_cast<std::uint32_t>(typeId.size() + 1), 4);
  std::size_t offset = 8;
  for (char c : typeId + std::string(1, '\0')) {
    out += hexOf(static_cast<unsigned char>(c), 1);
    ++offset;
  }
  for (; offset % 4 != 0; ++offset) out += "00";
  return out + body.substr(restAt * 2);
}

// A typed reference to a peer at a closed loopback port: narrowing it stays local, a call on it
// fails with TRANSIENT.
template <class Interface>
typename Interface::_ptr_type unreachable() {
  CORBA::ORB_ptr orb = vantrel_test::OrbEnvironment::orb();
  const std::string url = "corbaloc::127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/Gone";
  CORBA::Object_var untyped = orb->string_to_object(url.c_str());
  CORBA::String_var ior = orb->object_to_string(untyped.in());
  CORBA::Object_var typed = orb->string_to_object(withTypeId(ior.in(), Interface::_PD_repoId).c_str());
  return Interface::_unchecked_narrow(typed.in());
}

// Connector property lists, built entry by entry.
class Props {
 public:
  Props& str(const char* name, const char* value) {
    NVUtil::appendString(list_, name, value);
    return *this;
  }
  Props& lng(const char* name, CORBA::Long value) {
    CORBA::Any any;
    any <<= value;
    NVUtil::appendAny(list_, name, any);
    return *this;
  }
  template <class Ptr>
  Props& ref(const char* name, Ptr reference) {
    CORBA::Any any;
    any <<= reference;  // copying insertion
    NVUtil::appendAny(list_, name, any);
    return *this;
  }
  const SDOPackage::NVList& list() const { return list_; }
  SDOPackage::NVList& list() { return list_; }

 private:
  SDOPackage::NVList list_;
};

// What a connector's list offers a consumer under a key, as the rows of the subscription tables
// name it; the fixture (Peers) has the objects: `first` (subscribed at the start), `second`, and
// `otherInterface`, a live object of the other port interface.
enum class Offer { FirstPeer, CopyOfFirstPeer, SecondPeer, OtherInterface, NilReference, Text };

struct Offered {
  const char* dataflowType;  // "dataport.dataflow_type"; nullptr for no such entry
  const char* key;           // nullptr for an empty list
  Offer offer;
};

// A row of a consumer's subscribe or unsubscribe table: what the list offers, what the call does
// with it, and which peer the next transfer reaches.
struct ConsumerRow {
  const char* name;
  Offered offered;
  bool accepted;  // subscribe: what the call returns; unsubscribe: whether the peer was let go
  int reached;    // afterwards: 1 the first peer, 2 the second, 0 none
};

inline void PrintTo(const ConsumerRow& row, std::ostream* os) { *os << row.name; }

// The list for an offer; Interface is the one the consumer's peer has.
template <class Interface, class Peers>
Props offered(const Offered& o, const Peers& peers) {
  Props props;
  if (o.dataflowType != nullptr) props.str("dataport.dataflow_type", o.dataflowType);
  if (o.key == nullptr) return props;
  switch (o.offer) {
    case Offer::FirstPeer:
      return props.ref(o.key, peers.first.ref());
    case Offer::CopyOfFirstPeer: {
      // Another reference to the same object, as a connector profile carries it back.
      CORBA::String_var ior = vantrel_test::OrbEnvironment::orb()->object_to_string(peers.first.ref());
      CORBA::Object_var copy = vantrel_test::OrbEnvironment::orb()->string_to_object(ior.in());
      typename Interface::_var_type typed = Interface::_narrow(copy.in());
      return props.ref(o.key, typed.in());
    }
    case Offer::SecondPeer:
      return props.ref(o.key, peers.second.ref());
    case Offer::OtherInterface:
      return props.ref(o.key, peers.otherInterface.ref());
    case Offer::NilReference:
      return props.ref(o.key, Interface::_nil());
    case Offer::Text:
      return props.str(o.key, "IOR:00");
  }
  return props;
}

// The reference a provider published under `key` in a connector's list, narrowed; nil when the
// entry is missing or holds no object reference.
template <class Interface>
typename Interface::_ptr_type publishedReference(const SDOPackage::NVList& list, const char* key) {
  const CORBA::Long index = NVUtil::find_index(list, key);
  if (index < 0) return Interface::_nil();
  CORBA::Object_var object;
  if (!(list[static_cast<CORBA::ULong>(index)].value >>= CORBA::Any::to_object(object.out()))) {
    return Interface::_nil();
  }
  return Interface::_narrow(object.in());
}

// Names the cases of a table after the rows' `name` field.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

// Deactivates a provider made without a port object before deleting it, as its owner must.
template <class Provider>
struct Withdraw {
  void operator()(Provider* provider) const {
    provider->deactivate();
    delete provider;
  }
};
template <class Provider>
using ProviderPtr = std::unique_ptr<Provider, Withdraw<Provider>>;

}  // namespace transporttest
