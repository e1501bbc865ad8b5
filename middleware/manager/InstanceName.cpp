/*
 * Validates instance names and picks the configured one for a new component. The lookup does not
 * validate what it returns, so a bad name is caught only if checkConfiguredInstanceNames() ran on
 * the same properties.
 */
#include "middleware/manager/InstanceName.h"

#include <cctype>

#include "middleware/manager/ComponentDirectory.h"

namespace RTC {

Outcome checkInstanceName(const std::string& name) {
  if (name.empty()) return Outcome::failure("is empty");
  // The cast matters: a negative char is undefined behaviour for the cctype functions.
  if (!std::isalpha(static_cast<unsigned char>(name[0])))
    return Outcome::failure("does not start with a letter");
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
      return Outcome::failure(std::string("contains '") + c + "' (use letters, digits, '_' and '-')");
    }
  }
  if (name == ComponentDirectory::objectKey())
    return Outcome::failure("is the key of the process's directory");
  return Outcome::success();
}

Outcome checkConfiguredInstanceNames(const Properties& config) {
  const Properties* node = config.findNode("manager.instance_name");
  if (node == nullptr) return Outcome::success();
  // An empty value here counts as not set, whereas an empty per-type entry below is refused.
  if (!node->value().empty()) {
    const Outcome usable = checkInstanceName(node->value());
    if (!usable.ok)
      return Outcome::failure("manager.instance_name: \"" + node->value() + "\" " + usable.reason);
  }
  for (const auto& [key, value] : node->leaves()) {
    const Outcome usable = checkInstanceName(value);
    if (!usable.ok)
      return Outcome::failure("manager.instance_name." + key + ": \"" + value + "\" " + usable.reason);
  }
  return Outcome::success();
}

std::string configuredInstanceName(const Properties& config, const std::string& type, bool firstOfType,
                                   bool firstOfProcess) {
  const Properties* node = config.findNode("manager.instance_name");
  if (node == nullptr) return "";
  if (firstOfType) {
    const std::string forType = node->getProperty(type, "");
    if (!forType.empty()) return forType;
  }
  // A name set for the type wins over the general one, which goes to the first component of the
  // process only, so that later ones do not repeat it.
  return firstOfProcess ? node->value() : "";
}

}  // namespace RTC
