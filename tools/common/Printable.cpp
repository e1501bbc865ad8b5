/*
 * Copies text into a new string byte by byte, keeping printable bytes and writing control
 * characters as hex escapes, so DEL becomes \x7f.
 */
#include "tools/common/Printable.h"

namespace vantrel::tools {
namespace {

void appendHex(std::string& out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xf];
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, since a signed char would make UTF-8 bytes negative and the test below would
    // escape them.
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      appendHex(out, byte);
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      appendHex(out, byte);
      // Takes the second byte too: U+009B (c2 9b) becomes \xc2\x9b.
      appendHex(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace vantrel::tools
