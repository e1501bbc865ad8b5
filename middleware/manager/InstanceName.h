#pragma once

#include <string>

#include "middleware/base/Outcome.h"
#include "middleware/base/Properties.h"

namespace RTC {

// How a process names its components. By default an instance is its type and a number (Vantrel0).
//   manager.instance_name=NAME        names the first component the process creates
//   manager.instance_name.TYPE=NAME   names the first component of TYPE (wins over the above)
// Later instances keep TYPE<number>. A name is a letter followed by letters, digits, '_' or '-':
// it appears in corbaloc keys, naming-service ids and dotted configuration keys, where '.', '/'
// and ':' would change its meaning.

// Succeeds when `name` is usable; otherwise says why not, in a few words.
Outcome checkInstanceName(const std::string& name);

// Fails on the first manager.instance_name* key whose value is unusable, with the reason
// "KEY: \"VALUE\" ...why"; succeeds when all are usable (or none is given).
Outcome checkConfiguredInstanceNames(const Properties& config);

// The configured name of a new instance of `type`; empty when the default name applies.
// `firstOfType`: no instance of `type` was made before; `firstOfProcess`: no component at all.
std::string configuredInstanceName(const Properties& config, const std::string& type, bool firstOfType,
                                   bool firstOfProcess);

}  // namespace RTC
