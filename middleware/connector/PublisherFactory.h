#pragma once

#include <memory>
#include <string>

#include "SDOPackage.hh"
#include "middleware/base/Outcome.h"
#include "middleware/connector/InPortConsumer.h"
#include "middleware/connector/PublisherBase.h"

namespace RTC {

// Makes the publisher of one push connector from the connector's properties:
//   "dataport.subscription_type"  "Flush", "New" or "Periodic" (case-sensitive); "New" if absent;
//   "dataport.push_rate"          Periodic only, and required there: a decimal rate in Hz,
//                                 above 0 and at most kMaxPushRateHz.
//   "dataport.push_call"          "twoway" (the default when absent): each put waits for the
//                                 peer's reply; "oneway": each put is sent without asking for a
//                                 reply, and New and Flush connectors then both send in the
//                                 writer's thread (a Flush publisher), since without a reply to
//                                 wait for a thread of their own would only add a hand-over.
//                                 The consumer reads the same key (see InPortCorbaConsumer).
// Stateless; create() may run in several threads at once.
class PublisherFactory {
 public:
  static constexpr double kMaxPushRateHz = 100000.0;
  static constexpr const char* kPushCallOneway = "oneway";
  static constexpr const char* kPushCallTwoway = "twoway";

  virtual ~PublisherFactory();

  // Whether create() would accept these connector properties, and if not why.
  static Outcome accepts(const SDOPackage::NVList& connectorProperties);

  // The publisher owns `consumer` from then on. Null when the properties are refused: `reason` then
  // says why in one line and the consumer is destroyed. `reason` is untouched on success.
  std::shared_ptr<PublisherBase> create(std::unique_ptr<InPortConsumer> consumer,
                                        const SDOPackage::NVList& connectorProperties,
                                        std::string& reason) const;

 private:
  enum class Kind { Flush, New, Periodic };
  static bool parse(const SDOPackage::NVList& connectorProperties, Kind& kind, double& rate, bool& oneway,
                    std::string& reason);
};

}  // namespace RTC
