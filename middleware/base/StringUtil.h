#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace RTC {

// Converts a configuration text into a signed 32-bit value the way a C++ stream reads one:
// leading white space is skipped, an optional sign is accepted and the number ends at the first
// character that cannot continue it ("12abc" gives 12). Returns false for a null or empty text, a
// text that does not start with a number, or a number outside the 32-bit range; `value` is then
// left as it was. Never throws.
bool stringToLong(std::int32_t& value, const char* text);

// Splits at every `separator`, keeping empty fields: "a..b" gives {"a", "", "b"}, "" gives {""}.
std::vector<std::string> split(const std::string& text, char separator);

// The text without leading and trailing white space (blank, tab, newline, carriage return, form
// feed, vertical tab).
std::string trim(const std::string& text);

// How the configuration reads a switch: "true", "1", "yes" or "on"; any other text is false.
bool isTrueText(const std::string& text);

// The text in double quotes for a one-line message, cut after `limit` bytes with "..." so that a
// peer's huge value makes no huge refusal.
std::string quoted(const std::string& text, std::size_t limit = 64);

// What a refusal sends back of a caller's own text: all of it up to `most` bytes, else its first
// 64 bytes and "...", so that the reply carrying the refusal is never much larger than `most`.
std::string echoed(const std::string& text, std::size_t most);

}  // namespace RTC
