/*
 * Decides from a connector's property list alone whether a data port can serve it: first the
 * interface type, then the data-flow type, then, for push, the publisher settings. The first test
 * that fails ends the check, so its text is the only one reported.
 */
#include "middleware/connector/ConnectorCheck.h"

#include "middleware/base/NVUtil.h"
#include "middleware/base/StringUtil.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/connector/PublisherFactory.h"

namespace RTC {
namespace {

std::string describeValue(const SDOPackage::NVList& properties, const char* key) {
  // Empty stands for an absent key; the callers turn it into an "is missing" message.
  if (NVUtil::find_index(properties, key) < 0) return "";
  if (!NVUtil::isString(properties, key)) return "a value that is not a string";
  return quoted(NVUtil::toString(properties, key));
}

}  // namespace

bool isPushConnector(const SDOPackage::NVList& properties) {
  return NVUtil::isStringValue(properties, ConnectorProperty::kDataflowType, "Push");
}

Outcome checkDataPortConnector(const SDOPackage::NVList& properties) {
  const bool shm =
      NVUtil::isStringValue(properties, ConnectorProperty::kInterfaceType, ShmProperty::kInterfaceType);
  if (!shm && !NVUtil::isStringValue(properties, ConnectorProperty::kInterfaceType, "CORBA_Any")) {
    const std::string value = describeValue(properties, ConnectorProperty::kInterfaceType);
    return Outcome::failure(value.empty()
                                ? std::string(ConnectorProperty::kInterfaceType) +
                                      " is missing (CORBA_Any or shared_memory)"
                                : "unsupported interface type " + value + " (CORBA_Any or shared_memory)");
  }
  const bool push = isPushConnector(properties);
  // Comes before the general data-flow test because "Pull" would pass that one; an absent
  // data-flow type with shared_memory is refused here too.
  if (shm && !push) {
    return Outcome::failure("shared_memory carries push connectors only: pull over CORBA_Any");
  }
  if (!push && !NVUtil::isStringValue(properties, ConnectorProperty::kDataflowType, "Pull")) {
    const std::string value = describeValue(properties, ConnectorProperty::kDataflowType);
    return Outcome::failure(value.empty()
                                ? std::string(ConnectorProperty::kDataflowType) + " is missing (Push or Pull)"
                                : "unsupported data-flow type " + value + " (Push or Pull)");
  }
  // Pull connectors have no publisher, so a bad subscription type or rate does not refuse them.
  if (push) return PublisherFactory::accepts(properties);
  return Outcome::success();
}

}  // namespace RTC
