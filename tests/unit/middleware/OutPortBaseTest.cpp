/*
 * Checks that notify() updates each publisher attached to an output port once, and that a removed
 * publisher is left alone from then on.
 */
#include "middleware/port/OutPortBase.h"

#include <gtest/gtest.h>

namespace {

struct CountingPublisher : RTC::PublisherBase {
  int updates = 0;
  void update() override { ++updates; }
};

TEST(OutPortBase, NotifyWakesEachAttachedPublisherOnceAndStopsAfterRemoval) {
  RTC::OutPortBase port("Out");
  auto a = std::make_shared<CountingPublisher>();
  auto b = std::make_shared<CountingPublisher>();
  port.addPublisher(a);
  port.addPublisher(b);
  port.notify();
  // `a` still owns the publisher after its removal, so its count can be read below.
  port.removePublisher(a.get());
  port.notify();
  EXPECT_EQ(a->updates, 1);
  EXPECT_EQ(b->updates, 2);
  EXPECT_EQ(port.publisherCount(), 1u);
  EXPECT_STREQ(port.name(), "Out");
}

}  // namespace
