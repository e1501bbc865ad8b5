#pragma once

// The ground the bad-input tests stand on: a hub process with one branch, a correct source that
// put()s straight into its in-port and a RecordingSink behind OdometryOut0, so a case can attack
// the hub and then see that a correct peer is still served and that its descriptors came back.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/WaitFor.h"
#include "system/ReliabilitySupport.h"

namespace vantrel_test {

// Base is ::testing::Test or a TestWithParam<...>, so that plain and parameterised fixtures share it.
template <class Base = ::testing::Test>
class ServedHubFixture : public Base {
 protected:
  // Call from SetUp under ASSERT_NO_FATAL_FAILURE. `sets` come after BranchNum=1, so they may
  // override it. The descriptor count is taken once a first sample went through.
  void startHub(const std::vector<std::string>& sets = {}) {
    std::vector<std::string> all = {"Vantrel0.conf.default.BranchNum=1"};
    all.insert(all.end(), sets.begin(), sets.end());
    hub = std::make_unique<HubProcess>(std::move(all));
    ASSERT_TRUE(hub->ready()) << hub->process().err();
    ASSERT_EQ(hub->component()->activate(), RTC::RTC_OK);
    RTC::Port_var in = hub->portNamed("OdometryIn");
    source = openInPort(in.in(), sourceProfile);
    ASSERT_FALSE(CORBA::is_nil(source)) << reasonOf(sourceProfile);
    RTC::Port_var out = hub->portNamed("OdometryOut0");
    RTC::ConnectorProfile profile;
    ASSERT_EQ(pushTo(out.in(), sink.reference(), {"Push", "New"}, profile), RTC::RTC_OK) << reasonOf(profile);
    ASSERT_NO_FATAL_FAILURE(expectServing());
    fdsAtStart = openFdCount(hub->pid());
  }

  void TearDown() override {
    source = RTC::InPortAny::_nil();
    if (!hub) return;
    if (terminateAtEnd) {
      hub->terminate();
    } else {
      hub->stop();
    }
  }

  // A correct peer is still served: a well-formed sample goes all the way through. Each try puts
  // the next sample (numbered sequenceBase + sent) and waits `wait` for it at the sink; one try
  // unless the case knows that samples of its own may overwrite a correct one on the way.
  void expectServing(int tries = 1, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    for (int t = 0; t < tries; ++t) {
      ASSERT_TRUE(hub->process().running())
          << "the hub ended (signal " << hub->process().termSignal() << "); stderr:\n"
          << hub->process().err();
      const std::int64_t sequence = sequenceBase + ++sent;
      try {
        source->put(anyOf(odometry(sequence)));
      } catch (const CORBA::Exception& e) {
        FAIL() << "a correct put raised " << e._name();
      }
      if (sink.waitFor(sequence, wait)) return;
    }
    FAIL() << "the hub no longer forwards (sample " << sequenceBase + sent << "; the sink has "
           << sink.received().size() << " samples)";
  }

  // Descriptors come back to where they were once the bad peers are gone; the hub may still be
  // closing some, so this waits a little.
  void expectFdsSettle() {
    const int limit = fdsAtStart + 4;
    int now = openFdCount(hub->pid());
    waitFor(
        [&] {
          now = openFdCount(hub->pid());
          return now <= limit;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    EXPECT_LE(now, limit) << "descriptors grew from " << fdsAtStart;
  }

  RecordingSink sink;
  std::unique_ptr<HubProcess> hub;
  RTC::ConnectorProfile sourceProfile;
  RTC::InPortAny_var source;
  std::int64_t sequenceBase = 0;  // the correct samples are numbered from sequenceBase + 1
  std::int64_t sent = 0;          // correct samples put so far
  int fdsAtStart = 0;
  // TearDown ends the hub with SIGTERM instead of exit(): the bad-input tests do, since a server
  // thread that an attack left stuck in the ORB shows at that shutdown (exit() itself is a call
  // that the same ORB must serve first).
  bool terminateAtEnd = false;
};

}  // namespace vantrel_test
