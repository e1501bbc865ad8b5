#pragma once

#include <string>

#include "middleware/base/Properties.h"

namespace RTC {

// Descriptions of the configuration parameters of a component type, kept apart from its profile: a
// peer that reads the profile sees exactly the rows the component's author tabled, and tools read
// the descriptions with RTObject::get_parameter_descriptions(). The component's configuration
// administrator checks ranges against them.
//
// A table alternates keys and values and ends with an empty key, as a profile does. Each key is
// NAME.FIELD, FIELD one of the fields of ParameterRange.h ("BranchNum.type" = "int32").
//
// Registers `table` for `typeName`; the manager hands each component of that type a copy when it
// creates it. False, with nothing changed, when the type is described already or an argument is
// null. Safe from a static initialiser (the store is made on first use) and from any thread.
bool describeParameters(const char* typeName, const char* const table[]);

// What was registered for `typeName`; empty when nothing was. Any thread.
Properties parameterDescriptionsOf(const std::string& typeName);

}  // namespace RTC
