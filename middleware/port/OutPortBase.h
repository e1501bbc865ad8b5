#pragma once

#include <memory>
#include <string>
#include <vector>

#include "middleware/base/Mutex.h"
#include "middleware/connector/PublisherBase.h"
#include "middleware/tap/TapPoint.h"

namespace RTC {

// The middleware's part of a typed out-port: its name and the publishers that send its samples on.
//
// Threads: notify() runs in the writer's thread (the execution context); addPublisher() and
// removePublisher() run in whatever thread sets up or tears down a connection.
class OutPortBase {
 public:
  explicit OutPortBase(const char* name);
  virtual ~OutPortBase();

  OutPortBase(const OutPortBase&) = delete;
  OutPortBase& operator=(const OutPortBase&) = delete;

  const char* name() const { return name_.c_str(); }

  // Wakes every attached publisher, with no buffer lock held.
  void notify();
  // What a typed out-port calls once after each store, with no buffer lock held: notify(), then the
  // stored value offered to the taps, after the publishers were woken so that watching adds nothing
  // to the forwarding latency. The taps get the value as stored, never the buffer itself.
  template <class T>
  void notify(const T& stored) {
    notify();
    offerToTaps(*tapPoint_, stored);
  }

  void addPublisher(std::shared_ptr<PublisherBase> publisher);
  // Detaches the publisher. A notify() already running may still call it once more; the shared
  // ownership keeps it alive for that call.
  void removePublisher(const PublisherBase* publisher);
  std::size_t publisherCount() const;

  // Where taps see every sample this port writes. Shared with the tap service, which holds it
  // weakly; never null.
  const std::shared_ptr<TapPoint>& tapPoint() const { return tapPoint_; }

 private:
  using PublisherList = std::vector<std::shared_ptr<PublisherBase>>;

  std::string name_;
  // Guards the pointer, not the list: a list is replaced whole on change, never mutated.
  mutable Mutex publishersMutex_;
  std::shared_ptr<const PublisherList> publishers_ VANTREL_GUARDED_BY(publishersMutex_);
  const std::shared_ptr<TapPoint> tapPoint_ = std::make_shared<TapPoint>();
};

}  // namespace RTC
