/*
 * Fans each write out to the port's publishers through a copy-on-write list: a change builds a new
 * list and swaps the pointer under the lock, while notify() walks the snapshot it took.
 */
#include "middleware/port/OutPortBase.h"

#include <algorithm>

namespace RTC {

OutPortBase::OutPortBase(const char* name)
    : name_(name != nullptr ? name : ""), publishers_(std::make_shared<const PublisherList>()) {}

OutPortBase::~OutPortBase() = default;

void OutPortBase::notify() {
  std::shared_ptr<const PublisherList> publishers;
  {
    // Only the list pointer is taken under the lock: no allocation, and no publisher runs with it.
    MutexLock lock(publishersMutex_);
    publishers = publishers_;
  }
  for (const auto& publisher : *publishers) {
    publisher->update();
  }
}

void OutPortBase::addPublisher(std::shared_ptr<PublisherBase> publisher) {
  MutexLock lock(publishersMutex_);
  // Copied under the same lock as the swap; otherwise two concurrent changes could start from one
  // list and the later swap would drop the other's.
  auto next = std::make_shared<PublisherList>(*publishers_);
  next->push_back(std::move(publisher));
  publishers_ = std::move(next);
}

void OutPortBase::removePublisher(const PublisherBase* publisher) {
  MutexLock lock(publishersMutex_);
  auto next = std::make_shared<PublisherList>(*publishers_);
  // Removes every entry for this publisher; an unknown one changes nothing.
  next->erase(
      std::remove_if(next->begin(), next->end(), [publisher](const auto& p) { return p.get() == publisher; }),
      next->end());
  publishers_ = std::move(next);
}

std::size_t OutPortBase::publisherCount() const {
  MutexLock lock(publishersMutex_);
  return publishers_->size();
}

}  // namespace RTC
