#pragma once

namespace RTC {

class ConnectorStatistics;

// What an out-port wakes after each store. One publisher serves one connector; how it sends
// (in the writer's thread, or in a thread of its own) is the publisher's business.
class PublisherBase {
 public:
  virtual ~PublisherBase() = default;

  // Called by OutPortBase::notify() in the writer's thread after a sample was stored, with no
  // buffer lock held. Must not block beyond one bounded send.
  virtual void update() = 0;

  // After stop() returns the publisher never calls its consumer again and its thread, if any, has
  // been joined; a send in flight is awaited. May be called twice; destructors call it. Not to be
  // called from inside the consumer's push().
  virtual void stop() {}

  // The counters of this publisher's connector, owned by the publisher; null when it keeps none.
  // Any thread, for the publisher's life.
  virtual const ConnectorStatistics* statistics() const { return nullptr; }
};

}  // namespace RTC
