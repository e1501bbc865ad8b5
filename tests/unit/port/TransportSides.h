#pragma once

// The two sides of a data port as the transport tests see them: the typed port, its CORBA provider
// and the interface a peer calls, with how a sample crosses between port and peer.

#include "idl/MyDataType.h"

#include <gtest/gtest.h>

#include "TransportPeers.h"
#include "port/InPort.h"
#include "port/InPortCorbaProvider.h"
#include "port/OutPort.h"
#include "port/OutPortCorbaProvider.h"

namespace transporttest {

struct SideFacts {
  const char* portName;
  const char* referenceKey;       // the entry a CORBA_Any connector gets
  const char* subscriptionTypes;  // as the provider announces them
  bool peerWritesThePort;         // the sample comes from the peer
};

// One side of a data port: its typed port, the provider of that port, the interface a peer calls.
template <class PortT, class ProviderT, class InterfaceT>
struct PortSide {
  using Port = PortT;
  using Provider = ProviderT;
  using Interface = InterfaceT;
};

// A peer put()s the sample into the in-port's provider; the port's owner must then read it as new.
// The sample comes from the peer, so a call that fails must leave the port as it was.
struct InSide : PortSide<RTC::InPort<RTC::TimedOdometry, RTC::RingBuffer>,
                         RTC::InPortCorbaProvider<RTC::TimedOdometry>, RTC::InPortAny> {
  static constexpr SideFacts kFacts{"OdometryIn", "dataport.corba_any.inport_ref", "Any", true};

  static ::testing::AssertionResult transfer(Interface::_ptr_type ref, Port& port,
                                             const RTC::TimedOdometry& sample) {
    ref->put(anyOf(sample));
    if (!port.isNew()) return ::testing::AssertionFailure() << "the put left no new sample in the port";
    return sameOdometry(port.read(), sample);
  }
};

// The port's owner writes the sample; a peer get()s it from the out-port's provider.
struct OutSide : PortSide<RTC::OutPort<RTC::TimedOdometry, RTC::RingBuffer>,
                          RTC::OutPortCorbaProvider<RTC::TimedOdometry>, RTC::OutPortAny> {
  static constexpr SideFacts kFacts{"OdometryOut0", "dataport.corba_any.outport_ref", "Flush, New, Periodic",
                                    false};

  static ::testing::AssertionResult transfer(Interface::_ptr_type ref, Port& port,
                                             const RTC::TimedOdometry& sample) {
    port.write(sample);
    CORBA::Any_var reply = ref->get();
    RTC::TimedOdometry got{};
    if (!odometryIn(reply.in(), got)) return ::testing::AssertionFailure() << "get() gave no odometry sample";
    return sameOdometry(got, sample);
  }
};

// A port of one side with its provider in the root POA (no port object), as most cases need.
template <class Side>
class PortWithProvider : public ::testing::Test {
 protected:
  RTC::TimedOdometry bound{};
  typename Side::Port port{Side::kFacts.portName, bound, 8};
  ProviderPtr<typename Side::Provider> provider{new typename Side::Provider(port)};
};

}  // namespace transporttest
