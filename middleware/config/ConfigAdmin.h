#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "middleware/base/Outcome.h"
#include "middleware/base/Properties.h"
#include "middleware/config/ConfigBase.h"

namespace RTC {

// Outcome of applying one configuration text. `reason` is one line for the user when !ok.
using ConfigResult = Outcome;

// Holds a component's bound configuration parameters and applies texts to them.
//
// The configuration sets live in the "conf" node handed to the constructor: each child is a set
// ("default", or any other), each of its values a parameter's text. The parameters' descriptions
// (NAME.range and the like, see ParameterRange.h) are a tree of their own. Neither is owned; both
// must outlive the administrator.
//
// A text that does not convert, or that lies outside the range described for the parameter, is
// refused with a reason naming the parameter and the
// text. A text that does not convert leaves the parameter at its default again (the binding's own
// fallback), so a user who sees the refusal knows what is in force; one out of range changes
// nothing.
//
// A text longer than kMaxValueLength is refused before anything else and changes nothing, in the
// set either: every value stays small beside the message size limit, so the replies that list the
// configuration (the profile, the parameters) always fit.
//
// Not thread-safe: the component calls it only in its execution context's thread, between
// callbacks, so no lock guards the variables that the bindings write.
class ConfigAdmin {
 public:
  using ConfigResult = RTC::ConfigResult;

  // The longest text a parameter takes, in bytes. The manager holds every value it is given at
  // start-up to the same bound.
  static constexpr std::size_t kMaxValueLength = 4096;

  ConfigAdmin(Properties& configsets, const Properties& descriptions);
  ~ConfigAdmin();  // deletes the bound parameters

  ConfigAdmin(const ConfigAdmin&) = delete;
  ConfigAdmin& operator=(const ConfigAdmin&) = delete;

  // Binds `name` to `variable`. False, with nothing changed, when `name` is bound already or the
  // default does not convert with stringToLong; otherwise the variable holds the default. `name`
  // and `defaultValue` are copied; `variable` must outlive the administrator.
  bool bindConfig(const char* name, std::int32_t& variable, const char* defaultValue,
                  bool (*convert)(std::int32_t&, const char*));
  // The same for any type, the default being converted with `convert`.
  template <typename T>
  bool bindConfig(const char* name, T& variable, const char* defaultValue, bool (*convert)(T&, const char*));

  bool isExist(const char* name) const;

  // Applies `text` to the bound parameter `name`. Accepted: the text becomes the parameter's
  // current text and is stored in the active set. Refused: not ok, with the reason; the parameter
  // is back at its default, and so is its text in the set. `name` unbound: not ok, nothing changes.
  ConfigResult setValue(const std::string& name, const std::string& text);

  // Applies every value of the active set that names a bound parameter, in binding order;
  // parameters the set does not mention keep their values. Returns the refusals only (empty when
  // every value was accepted). A refused text stays in the set, unless it is longer than
  // kMaxValueLength: the set then holds the parameter's current text again.
  std::vector<ConfigResult> update();

  // (name, current text) of every bound parameter in binding order; the current text is the last
  // accepted one, or the default.
  std::vector<std::pair<std::string, std::string>> currentValues() const;
  // (name, value in force) of every bound parameter in binding order: the variable as its binding
  // prints it, which differs from the text where the conversion stopped early ("7abc" is 7).
  std::vector<std::pair<std::string, std::string>> valuesInForce() const;
  // (name, value in force) of the bound parameters that the node describes as counting `what`
  // (NAME.counts, see ParameterRange.h), in binding order.
  std::vector<std::pair<std::string, std::string>> valuesCounting(const std::string& what) const;

  // One clause for a failure report, naming what the component ran with: `configuration set
  // "default": BranchNum=-1`, then each value outside what its description calls usable, with what
  // that does (`BranchNum -1 is outside its usable range 0..: the next activation fails into
  // ERROR`). Empty when nothing is bound.
  std::string inForceNote() const;

  // "default" until another set is activated.
  const std::string& activeSet() const { return activeSet_; }
  // Selects the set that update() and setValue() use; false, keeping the current one, when the
  // conf node has no such set. Applies nothing by itself: call update().
  bool activateSet(const std::string& set);

 private:
  struct Binding {
    std::string name;         // paramName of `param` points here
    std::string defaultText;  // defaultValue of `param` points here
    std::string currentText;
    std::unique_ptr<ConfigBase> param;
  };

  std::unique_ptr<Binding> newBinding(const char* name, const char* defaultValue) const;
  Binding* find(const std::string& name) const;
  // The value of the description NAME.FIELD, "" when absent.
  std::string describedAs(const char* field, const std::string& name) const;
  ConfigResult apply(Binding& binding, const std::string& text);

  Properties& configsets_;
  const Properties& descriptions_;
  std::string activeSet_;
  // Heap-held so that the strings the parameters point into never move.
  std::vector<std::unique_ptr<Binding>> bindings_;
};

template <typename T>
bool ConfigAdmin::bindConfig(const char* name, T& variable, const char* defaultValue,
                             bool (*convert)(T&, const char*)) {
  if (name == nullptr || defaultValue == nullptr || convert == nullptr || isExist(name)) {
    return false;
  }
  if (!convert(variable, defaultValue)) {
    return false;
  }
  auto binding = newBinding(name, defaultValue);
  binding->param =
      std::make_unique<Config<T>>(binding->name.c_str(), variable, binding->defaultText.c_str(), convert);
  bindings_.push_back(std::move(binding));
  return true;
}

}  // namespace RTC
