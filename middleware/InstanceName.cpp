/*
 * Checks the instance names given in the configuration and picks the one a new component gets. A
 * name can be set for the whole process or per component type, and both forms share one set of
 * character rules.
 */
#include "middleware/InstanceName.h"

#include <cctype>

#include "middleware/ComponentDirectory.h"

namespace RTC {

std::string instanceNameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  // The cast matters: a negative char passed to isalpha is undefined behaviour.
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) return "does not start with a letter";
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
      return std::string("contains '") + c + "' (use letters, digits, '_' and '-')";
    }
  }
  // Components and the directory are activated by name in the same POA, so equal keys would
  // collide.
  if (name == ComponentDirectory::objectKey()) return "is the key of the process's directory";
  return "";
}

Outcome checkConfiguredInstanceNames(const Properties& config) {
  const Properties* node = config.findNode("manager.instance_name");
  if (node == nullptr) return Outcome::success();
  // An empty value here is no error, since the node may exist only for its per-type children.
  if (!node->value().empty()) {
    const std::string problem = instanceNameProblem(node->value());
    if (!problem.empty())
      return Outcome::failure("manager.instance_name: \"" + node->value() + "\" " + problem);
  }
  for (const auto& [key, value] : node->leaves()) {
    const std::string problem = instanceNameProblem(value);
    if (!problem.empty())
      return Outcome::failure("manager.instance_name." + key + ": \"" + value + "\" " + problem);
  }
  return Outcome::success();
}

std::string configuredInstanceName(const Properties& config, const std::string& type, bool firstOfType,
                                   bool firstOfProcess) {
  const Properties* node = config.findNode("manager.instance_name");
  if (node == nullptr) return "";
  // With "Arm" for the process and "Left" for type Motor, the first Motor becomes Left.
  if (firstOfType) {
    const std::string forType = node->getProperty(type, "");
    if (!forType.empty()) return forType;
  }
  return firstOfProcess ? node->value() : "";
}

}  // namespace RTC
