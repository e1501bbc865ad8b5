#pragma once

#include <string>
#include <vector>

#include "tools/client/Resolver.h"

namespace vantrel::tools {

class Context;

// A configuration parameter as the component's type describes it (see middleware/config/ParameterRange.h
// for the fields) and as it is now. Fields the description leaves out are empty.
struct ParameterDescription {
  std::string name;
  std::string type;
  std::string defaultText;  // conf.default.NAME
  std::string value;        // the value in force; empty when the component did not list the parameter
  std::string range;        // refused outside
  std::string usable;       // accepted outside, with a warning
  std::string outside;      // what happens outside `usable`
  std::string description;
};

// The bound parameters, in the component's order, then any described but not bound. Two bounded
// calls, the configuration and the descriptions, and a third for the profile when a parameter's
// description gives no default.
std::vector<ParameterDescription> describeParameters(Context& ctx, const Component& component);

// One line when `value` lies outside the values that work for `p`; "" otherwise.
std::string outsideUsableWarning(const ParameterDescription& p, const std::string& value);

}  // namespace vantrel::tools
