/*
 * Binds named parameters to a component's variables and moves texts from a configuration set into
 * them. Texts arrive one at a time through setValue() or as a whole set through update(), and both
 * paths go through apply(), which alone decides on acceptance and keeps a binding's current text
 * in step with its variable. apply() leaves the set alone; its two callers write to it, each by
 * its own rule. Activating a set only changes which node those callers use next. The reporting
 * methods read either the stored texts or the variables themselves.
 */
#include "middleware/config/ConfigAdmin.h"

#include "middleware/base/StringUtil.h"
#include "middleware/config/ParameterRange.h"

namespace RTC {

ConfigAdmin::ConfigAdmin(Properties& configsets, const Properties& descriptions)
    : configsets_(configsets), descriptions_(descriptions), activeSet_("default") {}

ConfigAdmin::~ConfigAdmin() = default;

bool ConfigAdmin::bindConfig(const char* name, std::int32_t& variable, const char* defaultValue,
                             bool (*convert)(std::int32_t&, const char*)) {
  if (name == nullptr || defaultValue == nullptr || convert == nullptr || isExist(name)) {
    return false;
  }
  if (!stringToLong(variable, defaultValue)) {
    return false;
  }
  // From here on nothing can refuse the binding: the name is known to be free and the default has
  // converted, so no half-made entry reaches bindings_.
  auto binding = newBinding(name, defaultValue);
  // The parameter keeps bare pointers, so it is given the binding's own strings and not the
  // caller's arguments. Moving the unique_ptr into bindings_ leaves those strings at the same
  // address.
  binding->param = std::make_unique<Config<std::int32_t>>(binding->name.c_str(), variable,
                                                          binding->defaultText.c_str(), convert);
  bindings_.push_back(std::move(binding));
  return true;
}

std::unique_ptr<ConfigAdmin::Binding> ConfigAdmin::newBinding(const char* name,
                                                              const char* defaultValue) const {
  auto binding = std::make_unique<Binding>();
  binding->name = name;
  binding->defaultText = defaultValue;
  binding->currentText = defaultValue;
  return binding;
}

bool ConfigAdmin::isExist(const char* name) const { return name != nullptr && find(name) != nullptr; }

// Names are compared exactly. bindConfig() refuses a name that is found here, so at most one
// binding can match. The pointer refers to the heap-held binding and stays good when bindings_
// grows.
ConfigAdmin::Binding* ConfigAdmin::find(const std::string& name) const {
  for (const auto& binding : bindings_) {
    if (binding->name == name) {
      return binding.get();
    }
  }
  return nullptr;
}

std::string ConfigAdmin::describedAs(const char* field, const std::string& name) const {
  return descriptions_.getProperty(name + "." + field, "");
}

// The order of the checks matters: length and range are tested before the variable is touched, so
// those two refusals leave both variable and current text as they were. Only a failed conversion
// changes them, to the default.
ConfigResult ConfigAdmin::apply(Binding& binding, const std::string& text) {
  if (text.size() > kMaxValueLength) {
    return {false, binding.name + ": a text of " + std::to_string(text.size()) +
                       " bytes is longer than the " + std::to_string(kMaxValueLength) +
                       " a configuration value may hold; " + quoted(binding.currentText) + " stays"};
  }
  const std::string range = describedAs(kParameterRangeField, binding.name);
  // A text that does not read as a number passes a LO..HI range, so it is the conversion below
  // that refuses it, with the other message.
  if (!withinRange(text, range, describedAs(kParameterTypeField, binding.name))) {
    return {false, binding.name + ": " + quoted(text) + " is outside its range " + range};
  }
  if (binding.param->applyValue(text.c_str())) {
    binding.currentText = text;
    return {true, std::string()};
  }
  // applyValue has brought the default back; the current text says so.
  binding.currentText = binding.defaultText;
  return {false, binding.name + ": " + quoted(text) + " is not a valid value; it is back at its default " +
                     quoted(binding.defaultText)};
}

ConfigResult ConfigAdmin::setValue(const std::string& name, const std::string& text) {
  Binding* binding = find(name);
  if (binding == nullptr) {
    return {false, "no configuration parameter " + quoted(name)};
  }
  ConfigResult result = apply(*binding, text);
  // This runs after a refusal too, and stores the current text instead of the one passed in. With
  // "5" in force, a text out of range puts "5" back into the set, while one that does not convert
  // puts the default there.
  configsets_.getNode(activeSet_).setProperty(name, binding->currentText);
  return result;
}

std::vector<ConfigResult> ConfigAdmin::update() {
  std::vector<ConfigResult> refusals;
  const Properties* set = configsets_.findNode(activeSet_);
  if (set == nullptr) {
    return refusals;
  }
  // The set's values are what leaves() lists, so a node that only leads to deeper keys is not
  // taken for an empty text.
  const auto values = set->leaves();
  // Going through the bindings on the outside gives binding order whatever the order in the set.
  // Keys that match no binding are passed over without a refusal.
  for (const auto& binding : bindings_) {
    for (const auto& [key, text] : values) {
      if (key == binding->name) {
        ConfigResult result = apply(*binding, text);
        if (!result.ok) {
          // Left in the set, so long a text would be in every profile the component hands out.
          if (text.size() > kMaxValueLength)
            configsets_.getNode(activeSet_).setProperty(key, binding->currentText);
          refusals.push_back(std::move(result));
        }
        break;
      }
    }
  }
  return refusals;
}

std::vector<std::pair<std::string, std::string>> ConfigAdmin::currentValues() const {
  std::vector<std::pair<std::string, std::string>> values;
  values.reserve(bindings_.size());
  for (const auto& binding : bindings_) {
    values.emplace_back(binding->name, binding->currentText);
  }
  return values;
}

std::vector<std::pair<std::string, std::string>> ConfigAdmin::valuesInForce() const {
  std::vector<std::pair<std::string, std::string>> values;
  values.reserve(bindings_.size());
  for (const auto& binding : bindings_) {
    values.emplace_back(binding->name, binding->param->valueText());
  }
  return values;
}

std::string ConfigAdmin::inForceNote() const {
  if (bindings_.empty()) return "";
  std::string values;
  std::string outside;
  for (const auto& binding : bindings_) {
    const std::string value = echoed(binding->param->valueText(), 64);
    values += (values.empty() ? "" : ", ") + binding->name + "=" + value;
    const std::string usable = describedAs(kParameterUsableField, binding->name);
    // A parameter with no usable range described yields an empty one, which accepts everything, so
    // it adds nothing to the second part of the note.
    if (withinRange(value, usable, describedAs(kParameterTypeField, binding->name))) continue;
    const std::string effect = describedAs(kParameterOutsideField, binding->name);
    outside += "; " + binding->name + " " + value + " is outside its usable range " + usable +
               (effect.empty() ? "" : " (" + effect + ")");
  }
  return "configuration set " + quoted(activeSet_) + ": " + values + outside;
}

std::vector<std::pair<std::string, std::string>> ConfigAdmin::valuesCounting(const std::string& what) const {
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& binding : bindings_) {
    // A parameter without this field reads as "", so it is listed only if `what` is empty as well.
    if (describedAs(kParameterCountsField, binding->name) == what) {
      values.emplace_back(binding->name, binding->param->valueText());
    }
  }
  return values;
}

bool ConfigAdmin::activateSet(const std::string& set) {
  // Names beginning with "__" are kept from sets, for nodes beside them that are no set.
  if (set.empty() || set.rfind("__", 0) == 0 || configsets_.findNode(set) == nullptr) {
    return false;
  }
  activeSet_ = set;
  return true;
}

}  // namespace RTC
