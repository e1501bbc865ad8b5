// Churn: hundreds of activation and deactivation cycles, with "BranchNum" changed between them,
// and connect / disconnect cycles inside each, while several clients keep calling put on the
// in-port and get on the out-ports. Every cycle the hub still forwards; at the end its descriptors
// and memory are where they were after warm-up, and it exits with status 0 (so, under the
// sanitizers, without a leak or a race report).

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "middleware/base/NVUtil.h"
#include "support/OrbEnvironment.h"
#include "support/WaitFor.h"
#include "system/ReliabilitySupport.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// The out-port references of the current activation, for the clients that call get: replaced by
// the test at every cycle, so a client may well call a port that is gone.
class CurrentOutPorts {
 public:
  void set(std::vector<RTC::OutPortAny_var> ports) {
    std::lock_guard<std::mutex> lock(mutex_);
    ports_ = std::move(ports);
  }
  RTC::OutPortAny_ptr pick(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ports_.empty()) return RTC::OutPortAny::_nil();
    return RTC::OutPortAny::_duplicate(ports_[n % ports_.size()].in());
  }

 private:
  std::mutex mutex_;
  std::vector<RTC::OutPortAny_var> ports_;
};

// A pull connector on an out-port alone: its provider's reference, to get() from directly.
RTC::OutPortAny_ptr openOutPort(RTC::Port_ptr out) {
  RTC::ConnectorProfile profile;
  ConnectorRequest request;
  request.dataflow = "Pull";
  if (connectPorts({out}, request, profile) != RTC::RTC_OK) return RTC::OutPortAny::_nil();
  const CORBA::Long index = NVUtil::find_index(profile.properties, "dataport.corba_any.outport_ref");
  if (index < 0) return RTC::OutPortAny::_nil();
  CORBA::Object_var object;
  if (!(profile.properties[static_cast<CORBA::ULong>(index)].value >>= CORBA::Any::to_object(object.out()))) {
    return RTC::OutPortAny::_nil();
  }
  return RTC::OutPortAny::_narrow(object.in());
}

TEST(Churn, CyclesWhileClientsCallLeaveTheHubAsItWas) {
  HubProcess hub;
  ASSERT_TRUE(hub.ready()) << hub.process().err();
  RTC::ConnectorProfile sourceProfile;
  RTC::InPortAny_var in;
  {
    RTC::Port_var port = hub.portNamed("OdometryIn");
    in = openInPort(port.in(), sourceProfile);
  }
  ASSERT_FALSE(CORBA::is_nil(in));

  std::atomic<bool> stop{false};
  std::atomic<long> puts{0};
  std::atomic<long> gets{0};
  std::atomic<std::int64_t> sequence{1000000};  // the clients' numbers stay clear of the test's
  CurrentOutPorts outPorts;
  std::vector<std::thread> clients;
  for (int t = 0; t < 3; ++t) {
    clients.emplace_back([&] {
      while (!stop) {
        try {
          in->put(anyOf(odometry(sequence++)));
          ++puts;
        } catch (const CORBA::Exception&) {
        }
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    clients.emplace_back([&, t] {
      std::size_t n = static_cast<std::size_t>(t);
      while (!stop) {
        RTC::OutPortAny_var port = outPorts.pick(n++);
        if (CORBA::is_nil(port)) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        try {
          CORBA::Any_var sample = port->get();
          ++gets;
        } catch (const CORBA::Exception&) {
          // The port was withdrawn since it was picked.
        }
      }
    });
  }

  const int cycles = envInt("VANTREL_CHURN_CYCLES", scaled(300, 100));
  const int warmUp = cycles / 10;
  int fdsAfterWarmUp = -1;
  long rssAfterWarmUp = -1;
  RecordingSink sink;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const int branches = 2 + cycle % 3;
    hub.setBranchNum(branches);
    ASSERT_EQ(hub.component()->activate(), RTC::RTC_OK) << hub.process().err();

    // The getting clients use every branch but the first: a get marks the newest sample read for
    // all readers of that port, so on the first one it would take samples from the push
    // connector below.
    std::vector<RTC::OutPortAny_var> refs;
    for (int b = 1; b < branches; ++b) {
      RTC::Port_var port = hub.portNamed("OdometryOut" + std::to_string(b));
      ASSERT_FALSE(CORBA::is_nil(port));
      refs.emplace_back(openOutPort(port.in()));
    }
    outPorts.set(std::move(refs));

    // Connect and disconnect on the first branch, each subscription type in turn, and see one of
    // the clients' samples come through each time.
    RTC::Port_var last = hub.portNamed("OdometryOut0");
    static const ConnectorRequest kinds[] = {
        {"Push", "New"}, {"Push", "Flush"}, {"Push", "Periodic", "1000"}};
    for (const ConnectorRequest& kind : kinds) {
      const std::size_t before = sink.calls();
      RTC::ConnectorProfile profile;
      ASSERT_EQ(pushTo(last.in(), sink.reference(), kind, profile), RTC::RTC_OK) << reasonOf(profile);
      EXPECT_TRUE(eventually(
          std::string("a sample forwarded through ") + kind.subscription, 10s,
          [&] { return sink.calls() > before; }, 1ms));
      EXPECT_EQ(last->disconnect(profile.connector_id.in()), RTC::RTC_OK);
    }
    ASSERT_EQ(hub.component()->deactivate(), RTC::RTC_OK);

    if (cycle == warmUp) {
      fdsAfterWarmUp = openFdCount(hub.pid());
      rssAfterWarmUp = residentKiB(hub.pid());
    }
  }
  stop = true;
  for (auto& client : clients) client.join();
  outPorts.set({});

  EXPECT_GT(puts.load(), 0);
  EXPECT_GT(gets.load(), 0);
  // Connections to this process come and go with the clients' concurrency: a few either way.
  EXPECT_LE(openFdCount(hub.pid()), fdsAfterWarmUp + 8) << "descriptors grew";
  if (!kSanitized) {
    // Generous: the allocator keeps what it freed; a leak per cycle would still show.
    EXPECT_LT(residentKiB(hub.pid()) - rssAfterWarmUp, 32 * 1024) << "memory grew";
  }
  EXPECT_EQ(hub.component()->get_state(), RTC::INACTIVE_STATE);
  in = RTC::InPortAny::_nil();
  hub.stop();
}

}  // namespace
}  // namespace vantrel_test
