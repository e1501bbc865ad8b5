#include "port/CorbaConsumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "support/OrbEnvironment.h"

// omniORB keeps an object reference's count private and names omniPy, a class that only its Python
// binding defines, as a friend. This binary links no Python binding, so it defines that class to
// read the count: "each stored reference is released exactly once" can then be checked directly.
class omniPy {
 public:
  static int refCount(CORBA::Object_ptr obj) { return obj->_PR_getobj()->pd_refCount; }
};

namespace {

int refCount(CORBA::Object_ptr obj) { return omniPy::refCount(obj); }

class InPortServant : public POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any&) override { ++puts; }
  std::atomic<int> puts{0};
};

class OutPortServant : public POA_RTC::OutPortAny {
 public:
  CORBA::Any* get() override {
    ++gets;
    return new CORBA::Any;
  }
  std::atomic<int> gets{0};
};

// One servant of each port interface on the root POA of the binary's ORB, for one test.
class Peers {
 public:
  Peers()
      : poa(PortableServer::POA::_duplicate(vantrel_test::OrbEnvironment::rootPoa())),
        inServant(new InPortServant),
        outServant(new OutPortServant) {
    inId = poa->activate_object(inServant);
    inPort = inServant->_this();
    outId = poa->activate_object(outServant);
    outPort = outServant->_this();
  }
  // The POA may let go of a servant later, in an ORB thread; the last count deletes it.
  ~Peers() {
    inPort = RTC::InPortAny::_nil();
    outPort = RTC::OutPortAny::_nil();
    poa->deactivate_object(inId.in());
    poa->deactivate_object(outId.in());
    inServant->_remove_ref();
    outServant->_remove_ref();
  }
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;

  PortableServer::POA_var poa;
  InPortServant* inServant;
  OutPortServant* outServant;
  PortableServer::ObjectId_var inId;
  PortableServer::ObjectId_var outId;
  RTC::InPortAny_var inPort;
  RTC::OutPortAny_var outPort;
};

// Per instantiation: the peer of the holder's own interface, an object of the other interface,
// and a call through the typed reference that shows it still reaches the servant.
struct InPortHolderKind {
  using Holder = RTC::CorbaConsumer<RTC::InPortAny, RTC::InPortAny_ptr, RTC::InPortAny_var>;
  static CORBA::Object_ptr peer(const Peers& p) { return p.inPort.in(); }
  static CORBA::Object_ptr other(const Peers& p) { return p.outPort.in(); }
  static int calls(const Peers& p) { return p.inServant->puts.load(); }
  static void call(RTC::InPortAny_ptr typed) { typed->put(CORBA::Any()); }
};

struct OutPortHolderKind {
  using Holder = RTC::CorbaConsumer<RTC::OutPortAny, RTC::OutPortAny_ptr, RTC::OutPortAny_var>;
  static CORBA::Object_ptr peer(const Peers& p) { return p.outPort.in(); }
  static CORBA::Object_ptr other(const Peers& p) { return p.inPort.in(); }
  static int calls(const Peers& p) { return p.outServant->gets.load(); }
  static void call(RTC::OutPortAny_ptr typed) { CORBA::Any_var data = typed->get(); }
};

template <class Kind>
class CorbaConsumerTest : public ::testing::Test {
 protected:
  using Holder = typename Kind::Holder;

  CORBA::Object_ptr peer() const { return Kind::peer(peers); }
  CORBA::Object_ptr other() const { return Kind::other(peers); }

  void expectCallReachesPeer(const Holder& holder) const {
    const int before = Kind::calls(peers);
    Kind::call(holder.getTypedObject());
    EXPECT_EQ(Kind::calls(peers), before + 1);
  }

  Peers peers;
};

using HolderKinds = ::testing::Types<InPortHolderKind, OutPortHolderKind>;
TYPED_TEST_SUITE(CorbaConsumerTest, HolderKinds);

enum class Held { kNil, kPeer, kOther };

TYPED_TEST(CorbaConsumerTest, EachSequenceEndsInItsState) {
  using Holder = typename TypeParam::Holder;
  CORBA::Object_ptr peer = this->peer();
  CORBA::Object_ptr other = this->other();
  const std::function<std::unique_ptr<Holder>()> fresh = [] { return std::make_unique<Holder>(); };
  const std::function<std::unique_ptr<Holder>()> connected = [peer] {
    auto h = std::make_unique<Holder>();
    EXPECT_TRUE(h->setObject(peer));
    return h;
  };
  // A holder built by `start`, then offered `object`, which it must refuse.
  auto refusesAfter = [](const std::function<std::unique_ptr<Holder>()>& start, CORBA::Object_ptr object) {
    return [&start, object] {
      auto h = start();
      EXPECT_FALSE(h->setObject(object));
      return h;
    };
  };
  struct Row {
    const char* name;
    std::function<std::unique_ptr<Holder>()> build;
    Held object;
    Held typed;
  };
  const std::vector<Row> rows = {
      {"new", fresh, Held::kNil, Held::kNil},
      {"connected", connected, Held::kPeer, Held::kPeer},
      {"other interface", refusesAfter(fresh, other), Held::kOther, Held::kNil},
      {"other interface after the peer", refusesAfter(connected, other), Held::kOther, Held::kNil},
      {"nil on connected", refusesAfter(connected, CORBA::Object::_nil()), Held::kPeer, Held::kPeer},
      {"nil on empty", refusesAfter(fresh, CORBA::Object::_nil()), Held::kNil, Held::kNil},
      {"released",
       [&] {
         auto h = connected();
         h->releaseObject();
         return h;
       },
       Held::kNil, Held::kNil},
      {"copy of connected", [&] { return std::make_unique<Holder>(*connected()); }, Held::kNil, Held::kPeer},
  };

  auto holds = [&](CORBA::Object_ptr got, Held want) {
    switch (want) {
      case Held::kNil:
        return CORBA::is_nil(got);
      case Held::kPeer:
        return !CORBA::is_nil(got) && got->_is_equivalent(peer);
      case Held::kOther:
        return !CORBA::is_nil(got) && got->_is_equivalent(other);
    }
    return false;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<Holder> holder = row.build();
    EXPECT_TRUE(holds(holder->getObject(), row.object));
    EXPECT_TRUE(holds(holder->getTypedObject(), row.typed));
    if (row.typed == Held::kPeer) {
      this->expectCallReachesPeer(*holder);
    }
  }
}

TYPED_TEST(CorbaConsumerTest, GivesBackEveryReferenceItTakes) {
  using Holder = typename TypeParam::Holder;
  CORBA::Object_ptr peer = this->peer();
  CORBA::Object_ptr other = this->other();
  const int peerBase = refCount(peer);
  const int otherBase = refCount(other);
  {
    Holder holder;
    holder.releaseObject();  // nothing to give back
    EXPECT_EQ(refCount(peer), peerBase);

    ASSERT_TRUE(holder.setObject(peer));
    const int connected = refCount(peer);
    EXPECT_GT(connected, peerBase);
    // Handing in the very reference the holder stores must neither add a count nor free it.
    ASSERT_TRUE(holder.setObject(holder.getObject()));
    EXPECT_EQ(refCount(peer), connected);
    this->expectCallReachesPeer(holder);

    holder.releaseObject();
    EXPECT_EQ(refCount(peer), peerBase);
    holder.releaseObject();
    EXPECT_EQ(refCount(peer), peerBase);

    ASSERT_TRUE(holder.setObject(peer));
    EXPECT_FALSE(holder.setObject(other));
    EXPECT_EQ(refCount(peer), peerBase) << "replacing the peer gives back both its references";
    EXPECT_EQ(refCount(other), otherBase + 1) << "an untyped-only holder keeps one reference";

    ASSERT_TRUE(holder.setObject(peer));
    EXPECT_EQ(refCount(other), otherBase);
  }
  EXPECT_EQ(refCount(peer), peerBase) << "destruction gives back what the holder held";
  EXPECT_EQ(refCount(other), otherBase);
}

TYPED_TEST(CorbaConsumerTest, CopyHoldsItsOwnReferenceAndOutlivesItsSource) {
  using Holder = typename TypeParam::Holder;
  CORBA::Object_ptr peer = this->peer();
  const int peerBase = refCount(peer);
  {
    auto source = std::make_unique<Holder>();
    ASSERT_TRUE(source->setObject(peer));
    const int withSource = refCount(peer);
    Holder copy(*source);
    EXPECT_EQ(refCount(peer), withSource + 1);
    EXPECT_TRUE(CORBA::is_nil(copy.getObject()));

    source.reset();
    EXPECT_EQ(refCount(peer), peerBase + 1);
    this->expectCallReachesPeer(copy);

    ASSERT_TRUE(copy.setObject(peer));
    EXPECT_TRUE(copy.getObject()->_is_equivalent(peer));
  }
  EXPECT_EQ(refCount(peer), peerBase);
}

TEST(CorbaConsumer, NarrowingErrorReachesTheCallerWithThePreviousTypedPeerKept) {
  Peers peers;
  InPortHolderKind::Holder holder;
  // An inactive object whose interface the ORB cannot tell locally: narrowing has to ask the
  // object, which fails.
  CORBA::Object_var unknown = peers.poa->create_reference("IDL:vantrel.test/Unknown:1.0");
  const int unknownBase = refCount(unknown.in());

  ASSERT_TRUE(holder.setObject(peers.inPort.in()));
  EXPECT_THROW(holder.setObject(unknown.in()), CORBA::SystemException);
  EXPECT_TRUE(holder.getObject()->_is_equivalent(unknown.in()));
  EXPECT_TRUE(holder.getTypedObject()->_is_equivalent(peers.inPort.in()));

  holder.releaseObject();
  EXPECT_EQ(refCount(unknown.in()), unknownBase);
}

}  // namespace
