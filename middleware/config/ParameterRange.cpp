/*
 * Decides whether a parameter's text lies within a range that is itself written as text. A range
 * containing ".." is an interval, and anything else is a list of words. withinRange() is lenient
 * and lets through whatever it cannot read as a number or a bound, whereas isWellFormedRange()
 * returns false for such a bound. Both use readBound(), so they agree on what a bound is.
 */
#include "middleware/config/ParameterRange.h"

#include <sstream>

namespace RTC {

const char* const kParameterDefaultField = "default";
const char* const kParameterTypeField = "type";
const char* const kParameterRangeField = "range";
const char* const kParameterUsableField = "usable";
const char* const kParameterOutsideField = "outside";
const char* const kParameterDescriptionField = "description";
const char* const kParameterCountsField = "counts";

namespace {

bool isIntegerType(const std::string& type) {
  return type == "int32" || type == "int64" || type == "integer" || type == "long";
}

// Formatted extraction, as the parameters' own conversions read numbers.
bool readNumber(const std::string& text, bool integer, double& value) {
  std::istringstream in(text);
  if (integer) {
    long long n = 0;
    // Extraction stops at the first character that does not fit, so "4.7" reads as 4 and lies
    // within "0..4". A number too large for long long fails here, and withinRange() then leaves it
    // to the conversion.
    if (!(in >> n)) return false;
    value = static_cast<double>(n);
    return true;
  }
  return static_cast<bool>(in >> value);
}

// An empty end is open. Bounds are read as doubles whatever the type: "0" and "0.0" bound alike.
bool readBound(const std::string& text, double& value, bool& open) {
  open = text.empty();
  if (open) return true;
  std::istringstream in(text);
  if (!(in >> value)) return false;
  in >> std::ws;
  // Unlike a value, a bound must be used up entirely: "5 " is taken, "5x" is not.
  return in.eof();
}

}  // namespace

bool withinRange(const std::string& text, const std::string& range, const std::string& type) {
  if (range.empty()) return true;
  const auto dots = range.find("..");
  if (dots == std::string::npos) {
    std::istringstream words(range);
    for (std::string word; std::getline(words, word, '|');) {
      // Words must match exactly, blanks and case included: "a|b" accepts "b" but not "B".
      if (word == text) return true;
    }
    return false;
  }
  double low = 0, high = 0;
  bool lowOpen = false, highOpen = false;
  if (!readBound(range.substr(0, dots), low, lowOpen) || !readBound(range.substr(dots + 2), high, highOpen)) {
    return true;  // a profile's typo must not lock a parameter: isWellFormedRange reports it
  }
  double value = 0;
  if (!readNumber(text, isIntegerType(type), value)) return true;
  // For "0.." the high end is open, so -1 fails on the low bound and 0 passes.
  return (lowOpen || value >= low) && (highOpen || value <= high);
}

bool isWellFormedRange(const std::string& range) {
  if (range.empty()) return true;
  const auto dots = range.find("..");
  // Blanks are refused because withinRange() would compare them as part of a word.
  if (dots == std::string::npos) return range.find_first_of(" \t") == std::string::npos;
  double bound = 0;
  bool open = false;
  return readBound(range.substr(0, dots), bound, open) && readBound(range.substr(dots + 2), bound, open);
}

}  // namespace RTC
