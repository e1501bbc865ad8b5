#pragma once

#include <string>

namespace RTC {

// The fields that describe a configuration parameter NAME, each under the key NAME.FIELD of the
// parameter descriptions of its component type (ParameterDescriptions.h):
//   NAME.default      the default the component binds (conf.default.NAME, the default set's
//                     value, changes with every set)
//   NAME.type         int32, int64, double, bool or string
//   NAME.range        the values a set accepts; any other is refused with this text
//   NAME.usable       the values that work; any other is accepted with a warning
//   NAME.outside      what happens with a value outside usable, for the warning
//   NAME.description  one line for people
//   NAME.counts       "ports": the value is how many ports the component makes at each
//                     activation; an activation that fails while it asks for more than
//                     component.max_ports leaves says so, naming the parameter and the bound
// A range is "LO..HI" (either end may be left out: "0..", "..10"; numbers, bounds included) or a
// set of words "a|b|c".
extern const char* const kParameterDefaultField;
extern const char* const kParameterTypeField;
extern const char* const kParameterRangeField;
extern const char* const kParameterUsableField;
extern const char* const kParameterOutsideField;
extern const char* const kParameterDescriptionField;
extern const char* const kParameterCountsField;

// True when `text`, read as the parameter's `type` reads it (an integer type by formatted
// extraction, so "4abc" is 4; otherwise as a double), lies within `range`. An empty range accepts
// everything; a text that does not read as a number is left to the parameter's own conversion and
// counts as within.
bool withinRange(const std::string& text, const std::string& range, const std::string& type);

// False when `range` is neither empty, nor "LO..HI" with numbers, nor a set of words.
bool isWellFormedRange(const std::string& range);

}  // namespace RTC
