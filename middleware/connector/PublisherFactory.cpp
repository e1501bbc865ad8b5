/*
 * Turns a push connector's properties into a publisher, or into a one-line reason for refusing
 * them. The advance check and the creation share one parser, so both judge a property list alike;
 * creation also needs a consumer. The parser reads the push call, then the subscription type, then
 * the rate, and stops at the first fault.
 */
#include "middleware/connector/PublisherFactory.h"

#include <locale>
#include <sstream>
#include <utility>

#include "middleware/base/NVUtil.h"
#include "middleware/base/StringUtil.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/connector/PublisherFlush.h"
#include "middleware/connector/PublisherNew.h"
#include "middleware/connector/PublisherOneway.h"
#include "middleware/connector/PublisherPeriodic.h"

namespace RTC {
namespace {

// A whole text read as a decimal number, independent of the process's locale; surrounding blanks
// are allowed, anything else after the number is not.
bool parseRate(const std::string& text, double& rate) {
  // Writes rate only on success: " 10 " gives 10, while "10Hz" fails because the peek after the
  // number finds "H" instead of the end.
  const std::string trimmed = trim(text);
  if (trimmed.empty()) return false;
  std::istringstream in(trimmed);
  // A new stream takes the global locale, where a decimal comma would make "0.5" stop at the
  // point.
  in.imbue(std::locale::classic());
  double value = 0.0;
  if (!(in >> value)) return false;
  if (in.peek() != std::char_traits<char>::eof()) return false;
  rate = value;
  return true;
}

}  // namespace

PublisherFactory::~PublisherFactory() = default;

bool PublisherFactory::parse(const SDOPackage::NVList& connectorProperties, Kind& kind, double& rate,
                             bool& oneway, std::string& reason) {
  // Set before anything can fail, so an absent push call means twoway whatever the caller passed
  // in.
  oneway = false;
  if (NVUtil::find_index(connectorProperties, ConnectorProperty::kPushCall) >= 0) {
    const std::string call = NVUtil::toString(connectorProperties, ConnectorProperty::kPushCall);
    if (call == kPushCallOneway) {
      oneway = true;
    } else if (call != kPushCallTwoway) {
      reason = "unknown push call " + quoted(call) + " (" + kPushCallTwoway + " or " + kPushCallOneway + ")";
      return false;
    }
  }
  // Only an absent key gets the default; a present one is judged by its text, so "new" is refused.
  const std::string type = NVUtil::find_index(connectorProperties, ConnectorProperty::kSubscriptionType) < 0
                               ? std::string("New")
                               : NVUtil::toString(connectorProperties, ConnectorProperty::kSubscriptionType);
  // Flush and New return before the rate is looked at, so a stray or malformed push rate does not
  // refuse them.
  if (type == "Flush") {
    kind = Kind::Flush;
    return true;
  }
  if (type == "New") {
    kind = Kind::New;
    return true;
  }
  if (type != "Periodic") {
    reason = "unknown subscription type " + quoted(type) + " (Flush, New or Periodic)";
    return false;
  }
  if (NVUtil::find_index(connectorProperties, ConnectorProperty::kPushRate) < 0) {
    reason = std::string("Periodic subscription needs \"") + ConnectorProperty::kPushRate + "\" (Hz)";
    return false;
  }
  const std::string text = NVUtil::toString(connectorProperties, ConnectorProperty::kPushRate);
  if (!parseRate(text, rate)) {
    reason = "push rate " + quoted(text) + " is not a number of Hz";
    return false;
  }
  // Written so that NaN fails too.
  if (!(rate > 0.0 && rate <= kMaxPushRateHz)) {
    // The text spells the limit out, so it must change together with kMaxPushRateHz. The limit
    // itself is accepted, zero is not.
    reason = "push rate " + quoted(text) + " is out of range (above 0, at most 100000 Hz)";
    return false;
  }
  kind = Kind::Periodic;
  return true;
}

Outcome PublisherFactory::accepts(const SDOPackage::NVList& connectorProperties) {
  // The parsed values are dropped here; only the verdict and the reason count.
  Kind kind = Kind::New;
  double rate = 0.0;
  bool oneway = false;
  std::string reason;
  if (!parse(connectorProperties, kind, rate, oneway, reason)) return Outcome::failure(reason);
  return Outcome::success();
}

std::shared_ptr<PublisherBase> PublisherFactory::create(std::unique_ptr<InPortConsumer> consumer,
                                                        const SDOPackage::NVList& connectorProperties,
                                                        std::string& reason) const {
  // Tested before the properties, so a null consumer is the reason given even when those are bad
  // too.
  if (!consumer) {
    reason = "no consumer to publish to";
    return nullptr;
  }
  Kind kind = Kind::New;
  double rate = 0.0;
  bool oneway = false;
  if (!parse(connectorProperties, kind, rate, oneway, reason)) return nullptr;
  switch (kind) {
    case Kind::Flush:
      // The oneway flag changes the choice of publisher for New only; Flush and Periodic are built
      // the same either way.
      return std::make_shared<PublisherFlush>(std::move(consumer));
    case Kind::New:
      // A oneway put waits for no reply: the writer sends it itself, up to a few such connectors,
      // and the process's send lanes send for the ones beyond, where a thread each would cost a
      // wake-up per connector and write.
      if (oneway) return makeOnewayNewPublisher(std::move(consumer));
      return std::make_shared<PublisherNew>(std::move(consumer));
    case Kind::Periodic:
      return std::make_shared<PublisherPeriodic>(std::move(consumer), rate);
  }
  // Each Kind returns inside the switch; this gives the function a result on the path after it.
  return nullptr;
}

}  // namespace RTC
