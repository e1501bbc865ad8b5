#pragma once

#include <string>

namespace RTC {

// What a component's profile says about a configuration parameter NAME, beside its default
// (conf.default.NAME), under the configuration node "conf":
//   conf.__default__.NAME      the default the component binds (conf.default.NAME, the default
//                              set's value, changes with every set)
//   conf.__type__.NAME         int32, int64, double, bool or string
//   conf.__range__.NAME        the values a set accepts; any other is refused with this text
//   conf.__usable__.NAME       the values that work; any other is accepted with a warning
//   conf.__outside__.NAME      what happens with a value outside __usable__, for the warning
//   conf.__description__.NAME  one line for people
//   conf.__counts__.NAME       "ports": the value is how many ports the component makes at each
//                              activation; an activation that fails while it asks for more than
//                              component.max_ports leaves says so, naming the parameter and the bound
// A range is "LO..HI" (either end may be left out: "0..", "..10"; numbers, bounds included) or a
// set of words "a|b|c".
extern const char* const kParameterDefaultNode;
extern const char* const kParameterTypeNode;
extern const char* const kParameterRangeNode;
extern const char* const kParameterUsableNode;
extern const char* const kParameterOutsideNode;
extern const char* const kParameterDescriptionNode;
extern const char* const kParameterCountsNode;

// True when `text`, read as the parameter's `type` reads it (an integer type by formatted
// extraction, so "4abc" is 4; otherwise as a double), lies within `range`. An empty range accepts
// everything; a text that does not read as a number is left to the parameter's own conversion and
// counts as within.
bool withinRange(const std::string& text, const std::string& range, const std::string& type);

// False when `range` is neither empty, nor "LO..HI" with numbers, nor a set of words.
bool isWellFormedRange(const std::string& range);

}  // namespace RTC
