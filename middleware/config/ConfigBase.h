#pragma once

#include <sstream>
#include <string>

namespace RTC {

// One bound configuration parameter: turns a text into the component's variable.
//
// `paramName` and `defaultValue` are borrowed, not copied: they must outlive the object (the
// configuration administrator passes its own copies, string literals do too).
class ConfigBase {
 public:
  ConfigBase(const char* name, const char* defaultText) : paramName(name), defaultValue(defaultText) {}
  virtual ~ConfigBase() = default;

  ConfigBase(const ConfigBase&) = delete;
  ConfigBase& operator=(const ConfigBase&) = delete;

  // Converts `text` into the variable. On a text that does not convert, the variable is set back
  // to the default and false is returned.
  virtual bool applyValue(const char* text) = 0;
  // The variable's value as a text ("7" after the text "7abc" was applied): what is in force.
  virtual std::string valueText() const = 0;

  const char* paramName;
  const char* defaultValue;
};

// Binds `variable` through `convert`, which writes the converted text into the variable and
// returns whether the text was valid. The variable must outlive the binding.
template <typename VarType, typename TransFunc = bool (*)(VarType&, const char*)>
class Config : public ConfigBase {
 public:
  Config(const char* name, VarType& var, const char* defaultText, TransFunc trans)
      : ConfigBase(name, defaultText), variable(var), convert(trans) {}

  bool applyValue(const char* text) override;
  std::string valueText() const override {
    std::ostringstream text;
    text << variable;
    return text.str();
  }

  VarType& variable;
  TransFunc convert;
};

template <typename VarType, typename TransFunc>
bool Config<VarType, TransFunc>::applyValue(const char* text) {
  if (convert(variable, text)) {
    return true;
  }
  // The default was checked when the parameter was bound, so this brings back a known value.
  convert(variable, defaultValue);
  return false;
}

}  // namespace RTC
