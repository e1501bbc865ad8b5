#include "middleware/base/StringUtil.h"

#include <sstream>

namespace RTC {

bool stringToLong(std::int32_t& value, const char* text) {
  if (text == nullptr) {
    return false;
  }
  try {
    std::stringstream stream(std::ios_base::in | std::ios_base::out);
    stream << text;
    if (stream.fail()) {
      return false;
    }
    // Extract into a local: on a range error the stream stores the clamped limit, and the caller's
    // value must stay as it was on every failure.
    std::int32_t parsed = 0;
    stream >> parsed;
    if (stream.fail()) {
      return false;
    }
    value = parsed;
    return true;
  } catch (...) {
    return false;
  }
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::string::size_type begin = 0;
  for (;;) {
    const auto end = text.find(separator, begin);
    if (end == std::string::npos) {
      fields.push_back(text.substr(begin));
      return fields;
    }
    fields.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

std::string trim(const std::string& text) {
  static const char* const kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) {
    return std::string();
  }
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

bool isTrueText(const std::string& text) {
  return text == "true" || text == "1" || text == "yes" || text == "on";
}

std::string quoted(const std::string& text, std::size_t limit) {
  return "\"" + (text.size() > limit ? text.substr(0, limit) + "..." : text) + "\"";
}

std::string echoed(const std::string& text, std::size_t most) {
  return text.size() <= most ? text : text.substr(0, 64) + "...";
}

}  // namespace RTC
